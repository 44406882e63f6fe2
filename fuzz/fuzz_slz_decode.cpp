// The decoder on arbitrary streams, whole, as the samples the handlers take
// and a piece at a time as they extract. Input: one stream, header first
// (with or without the "SLZ" magic).
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scratch.h"
#include "slz/slz.h"

namespace {

// A sample is the start of the whole decode: where both hold bytes they
// agree (a whole decode of a lying header may hold only what the tokens
// produced, a sample is zero-filled past that).
void check_sample(const SlzDecoded& whole, std::span<const uint8_t> stream, size_t max_output) {
  const SlzDecoded sample = slz_decompress(stream, max_output);
  if (sample.data.size() > max_output) fuzz_fail("a sample is longer than asked for");
  const size_t common = std::min(sample.data.size(), whole.data.size());
  if (!std::equal(sample.data.begin(), sample.data.begin() + static_cast<std::ptrdiff_t>(common),
                  whole.data.begin())) {
    fuzz_fail("a sample of " + std::to_string(max_output) + " bytes differs from the whole decode");
  }
  // A stream that decodes whole decodes in part.
  if (whole.status == SlzStatus::Ok && sample.status != SlzStatus::Ok) {
    fuzz_fail("a sample of a sound stream is reported damaged");
  }
}

// Piece sizes from the input's last byte: small ones cross a piece
// boundary inside nearly every group.
void check_chunked(const SlzDecoded& whole, std::span<const uint8_t> stream,
                   const SlzHeader& header, size_t body_offset) {
  SlzChunkScratch scratch;
  const uint8_t pick = stream.back();
  scratch.input_piece = 1 + (pick & 0x3F);
  scratch.output_piece = 1 + (pick >> 6) * 700;
  const std::span<const uint8_t> body = stream.subspan(body_offset);
  size_t read_at = 0;
  std::vector<uint8_t> out;
  auto read = [&](uint8_t* data, size_t count) {
    if (count > body.size() - read_at) fuzz_fail("the piecewise decoder reads past the stream");
    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(read_at), count, data);
    read_at += count;
    return true;
  };
  auto write = [&](std::span<const uint8_t> data) {
    out.insert(out.end(), data.begin(), data.end());
    return true;
  };
  const SlzChunkStatus status = slz_decompress_chunked(header, body.size(), read, write, scratch);
  if ((status == SlzChunkStatus::Ok) != (whole.status == SlzStatus::Ok)) {
    fuzz_fail("the piecewise decoder judges the stream otherwise");
  }
  if (status == SlzChunkStatus::Ok && out != whole.data) {
    fuzz_fail("the piecewise decoder gives other bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> stream(data, size);
  const SlzDecoded whole = slz_decompress(stream);

  SlzHeader header;
  size_t body_offset = 0;
  if (!slz_parse_header(stream, header, body_offset)) {
    if (whole.status == SlzStatus::Ok) fuzz_fail("a stream without a whole header decodes");
    return 0;
  }
  if (whole.data.size() > header.unpacked_size) fuzz_fail("more bytes than the header claims");
  if (whole.status == SlzStatus::Ok && whole.data.size() != header.unpacked_size) {
    fuzz_fail("a sound stream decodes to another length than its header says");
  }

  // The sample the archive handlers take, and one that ends inside the data.
  check_sample(whole, stream, 4096);
  check_sample(whole, stream, header.unpacked_size / 2);
  check_sample(whole, stream, 0);
  check_chunked(whole, stream, header, body_offset);
  return 0;
}
