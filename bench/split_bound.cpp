// How near the split encoder comes to its bound, per corpus part: the bound
// is one thread's tree work over the work of the busiest worker's first
// bytes, as split_share_bytes shares them out (work: the nodes each
// insertion compares, plus one). Beside it, the measured speed-up of one
// slz_compress call given THREADS threads over one thread (wall clock, best
// of REPS), and the CPU time of that call over one thread's.
//
// Usage: split_bound THREADS REPS [PART...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "slz/match_tree.h"
#include "slz/slz.h"
#include "slz/split_finder.h"

namespace {

// The tree work of each first byte: every step of the plain coder's order,
// one descent each, with the nodes it compares.
std::vector<uint64_t> work_per_byte(const std::vector<uint8_t>& input) {
  std::vector<uint64_t> work(256, 0);
  auto tree = std::make_unique<MatchTree>();
  match_tree_reset(*tree, kSlzLookAhead);
  const size_t n = input.size();
  size_t r = kSlzWindowSize - kSlzLookAhead, s = 0, read = 0;
  for (; read < std::min(n, kSlzLookAhead); ++read) match_tree_write(*tree, r + read, input[read]);
  for (size_t i = 1; i <= kSlzLookAhead; ++i)
    match_tree_insert(*tree, static_cast<uint16_t>(r - i));
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      match_tree_remove(*tree, static_cast<uint16_t>(s));
      if (read < n) match_tree_write(*tree, s, input[read++]);
      s = (s + 1) & (kSlzWindowSize - 1);
      r = (r + 1) & (kSlzWindowSize - 1);
    }
    uint32_t levels = 0;
    match_tree_insert(*tree, static_cast<uint16_t>(r), &levels);
    work[input[i]] += levels + 1;
  }
  return work;
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timing {
  double wall;
  double cpu;
};

Timing best_encode(const CorpusPart& part, unsigned threads, int reps) {
  std::vector<uint8_t> out(slz_compress_bound(part.data.size()));
  Timing best{1e30, 1e30};
  for (int k = 0; k < reps; ++k) {
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!slz_compress(part.data, 1, out.data(), out.size(), threads)) std::exit(1);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, cpu_seconds() - cpu0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: split_bound THREADS REPS [PART...]\n");
    return 2;
  }
  const unsigned threads = static_cast<unsigned>(std::atoi(argv[1]));
  const int reps = std::max(1, std::atoi(argv[2]));
  std::printf("%-8s %7s %8s %9s %8s %9s\n", "part", "workers", "bound", "speed-up", "of bound",
              "CPU / 1");
  std::vector<const CorpusPart*> parts;
  for (int a = 3; a < argc; ++a) {
    const CorpusPart* part = bench_find_part(argv[a]);
    if (part == nullptr) {
      std::fprintf(stderr, "split_bound: no part %s\n", argv[a]);
      return 2;
    }
    parts.push_back(part);
  }
  if (parts.empty()) {
    for (const auto* list : {&bench_corpus(), &bench_deep_corpus()}) {
      for (const CorpusPart& part : *list) parts.push_back(&part);
    }
  }
  for (const CorpusPart* part : parts) {
    const std::vector<uint64_t> work = work_per_byte(part->data);
    uint8_t owner[256];
    const size_t workers =
        split_share_bytes(part->data, std::min(threads, kSlzSplitMostThreads), owner);
    std::vector<uint64_t> load(std::max<size_t>(workers, 1), 0);
    uint64_t total = 0;
    for (size_t c = 0; c < 256; ++c) {
      load[owner[c]] += work[c];
      total += work[c];
    }
    const double bound = static_cast<double>(total) /
                         static_cast<double>(*std::max_element(load.begin(), load.end()));
    const Timing one = best_encode(*part, 1, reps);
    const Timing split = best_encode(*part, threads, reps);
    const double speed_up = one.wall / split.wall;
    std::printf("%-8s %7zu %7.2fx %8.2fx %7.0f%% %8.2fx\n", part->name.c_str(), workers, bound,
                speed_up, 100 * speed_up / bound, split.cpu / one.cpu);
  }
  return 0;
}
