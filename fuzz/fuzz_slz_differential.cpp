// The tuned SLZ codec against the plain reference coder. The first byte
// picks the type (1, 2, 3, or one above 3); the rest is the input. The
// token data must be identical, from the one-thread and the threaded
// encoder, the stream must decode back to the input, and a capacity one byte
// short must be refused without a write past it.
// The same bytes read as a token body must decode as the plain decoder
// decodes them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "slz/slz.h"
#include "slz/split_finder.h"
#include "testsupport/slz_plain.h"

namespace {

constexpr size_t kSplitBlock = 64;

[[noreturn]] void fail(const char* what, int type, size_t size) {
  std::fprintf(stderr, "slz differential: %s (type %d, %zu input bytes)\n", what, type, size);
  std::abort();
}

int pick_type(uint8_t selector) {
  const int low = selector & 3;
  return low < 3 ? low + 1 : 4 + (selector >> 2);  // 4..67 above 3
}

void check_encoder(std::span<const uint8_t> input, int type) {
  const std::vector<uint8_t> plain = plain_slz_compress(input, type);

  // Exactly the bound, so that a write past it is an out-of-bounds write.
  std::vector<uint8_t> tokens(slz_compress_bound(input.size()));
  const std::optional<size_t> written = slz_compress(input, type, tokens.data(), tokens.size());
  if (!written) fail("slz_compress refused the bound", type, input.size());
  tokens.resize(*written);
  if (tokens != plain) fail("token data differs from the plain coder", type, input.size());

  if (!plain.empty()) {
    std::vector<uint8_t> short_by_one(plain.size() - 1);
    if (slz_compress(input, type, short_by_one.data(), short_by_one.size())) {
      fail("slz_compress accepted a capacity one byte short", type, input.size());
    }
  }

  // The threaded path on blocks small enough for the input to cross many,
  // with the first bytes shared out among 2 to 4 threads.
  const unsigned threads = 2 + static_cast<unsigned>(input.size() % 3);
  std::vector<uint8_t> split(slz_compress_bound(input.size()));
  const std::optional<size_t> split_written =
      slz_compress_split(input, type, split.data(), split.size(), threads, kSplitBlock);
  if (!split_written) fail("slz_compress_split refused the bound", type, input.size());
  split.resize(*split_written);
  if (split != plain) fail("threaded token data differs from the plain coder", type, input.size());
  if (!plain.empty()) {
    std::vector<uint8_t> short_by_one(plain.size() - 1);
    if (slz_compress_split(input, type, short_by_one.data(), short_by_one.size(), threads,
                           kSplitBlock)) {
      fail("slz_compress_split accepted a capacity one byte short", type, input.size());
    }
  }

  std::vector<uint8_t> stream;
  if (!slz_build_stream(input, type, stream)) fail("slz_build_stream failed", type, input.size());
  const SlzDecoded decoded = slz_decompress(stream);
  if (decoded.status != SlzStatus::Ok) fail("own stream reported damaged", type, input.size());
  if (decoded.data.size() != input.size() ||
      !std::equal(decoded.data.begin(), decoded.data.end(), input.begin())) {
    fail("own stream does not decode to the input", type, input.size());
  }
}

// The input as the body of a stream that claims `unpacked` bytes: the bytes
// both decoders produce must agree (the tuned one holds fewer only when it
// found the claim out of reach, and zeros past what the tokens gave).
void check_decoder(std::span<const uint8_t> body, int type, uint32_t unpacked) {
  std::vector<uint8_t> stream(kSlzHeaderSize);
  stream[0] = static_cast<uint8_t>(type);
  store_u32le(stream.data() + 1, static_cast<uint32_t>(body.size()));
  store_u32le(stream.data() + 5, unpacked);
  stream.insert(stream.end(), body.begin(), body.end());
  const SlzDecoded decoded = slz_decompress(stream);
  const std::vector<uint8_t> plain = plain_slz_decompress(body, type, unpacked);
  if (decoded.data.size() > plain.size())
    fail("decoder gave more than the header says", type, body.size());
  if (decoded.data.size() < plain.size() && decoded.status != SlzStatus::Damaged) {
    fail("decoder gave less without reporting damage", type, body.size());
  }
  if (!std::equal(decoded.data.begin(), decoded.data.end(), plain.begin())) {
    fail("decoded bytes differ from the plain decoder", type, body.size());
  }
  if (decoded.status == SlzStatus::Ok && decoded.data != plain)
    fail("a clean decode differs", type, body.size());

  // A sample of the start gives the same first bytes.
  const size_t sample = unpacked / 3;
  const SlzDecoded start = slz_decompress(stream, sample);
  if (start.data.size() > sample ||
      !std::equal(start.data.begin(), start.data.end(), plain.begin())) {
    fail("a sample differs from the start of the plain decode", type, body.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int type = pick_type(data[0]);
  const std::span<const uint8_t> input(data + 1, size - 1);
  check_encoder(input, type);
  // Random bodies expand by about four; the claim varies around that.
  const uint32_t unpacked = static_cast<uint32_t>(input.size() * (1 + data[0] % 9));
  check_decoder(input, type, unpacked);
  return 0;
}
