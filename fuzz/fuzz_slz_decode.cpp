// The decoder on arbitrary streams, whole and as the samples the handlers
// take. Input: one stream, header first (with or without the "SLZ" magic).
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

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
  return 0;
}
