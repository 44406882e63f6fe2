// Times one-thread encodes of one corpus part, for comparing two builds of
// the encoder side by side (side_by_side.sh): the best of REPS runs, after
// checking the token data against the plain coder's.
//
// Usage: encode_time PART TYPE REPS [plain]
// Prints: PART TYPE tuned|plain OUTPUT-BYTES BEST-MILLISECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "slz/slz.h"
#include "testsupport/slz_plain.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: encode_time PART TYPE REPS [plain]\n");
    return 2;
  }
  const CorpusPart* part = bench_find_part(argv[1]);
  const int type = std::atoi(argv[2]);
  const int reps = std::atoi(argv[3]);
  const bool plain = argc > 4 && std::strcmp(argv[4], "plain") == 0;
  if (part == nullptr || reps < 1) {
    std::fprintf(stderr, "encode_time: no part %s, or no repetitions\n", argv[1]);
    return 2;
  }
  const std::vector<uint8_t> expected = plain_slz_compress(part->data, type);
  std::vector<uint8_t> out(slz_compress_bound(part->data.size()));
  if (!plain) {
    const auto size = slz_compress(part->data, type, out.data(), out.size(), 1);
    if (!size || *size != expected.size() || std::memcmp(out.data(), expected.data(), *size) != 0) {
      std::fprintf(stderr, "encode_time: token data of %s differs from the plain coder's\n",
                   argv[1]);
      return 1;
    }
  }
  double best = 0;
  size_t size = 0;
  for (int i = 0; i < reps; ++i) {
    const auto start = std::chrono::steady_clock::now();
    size = plain ? plain_slz_compress(part->data, type).size()
                 : slz_compress(part->data, type, out.data(), out.size(), 1).value_or(0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (i == 0 || seconds < best) best = seconds;
  }
  std::printf("%s %d %s %zu %.2f\n", argv[1], type, plain ? "plain" : "tuned", size, best * 1e3);
  return 0;
}
