// Encoder round trip. Input: one byte that picks the type (1 + byte % 3),
// then the data. The stream must decode to the data, hold a header that
// says so, and never be longer than n + ceil(n / 8) + 9.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "scratch.h"
#include "slz/slz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int type = 1 + data[0] % 3;
  const std::span<const uint8_t> input(data + 1, size - 1);
  const size_t n = input.size();

  std::vector<uint8_t> stream;
  if (!slz_build_stream(input, type, stream)) fuzz_fail("a small input cannot be encoded");
  if (stream.size() > n + (n + 7) / 8 + kSlzHeaderSize) {
    fuzz_fail("type " + std::to_string(type) + ": " + std::to_string(n) +
              " bytes gave a stream of " + std::to_string(stream.size()));
  }
  if (stream[0] != type || load_u32le(stream.data() + 1) != stream.size() - kSlzHeaderSize ||
      load_u32le(stream.data() + 5) != n) {
    fuzz_fail("the header does not describe the stream");
  }

  const SlzDecoded decoded = slz_decompress(stream);
  if (decoded.status != SlzStatus::Ok) fuzz_fail("an encoded stream decodes as damaged");
  if (decoded.data.size() != n || !std::equal(input.begin(), input.end(), decoded.data.begin())) {
    fuzz_fail("type " + std::to_string(type) + ": the stream decodes to other bytes");
  }

  // Types 1 and 2 share the token format and the encoder's decisions.
  if (type == 2) {
    std::vector<uint8_t> type1;
    if (!slz_build_stream(input, 1, type1)) fuzz_fail("a small input cannot be encoded");
    type1[0] = 2;
    if (type1 != stream) fuzz_fail("types 1 and 2 give different token data");
  }
  return 0;
}
