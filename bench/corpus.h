// The benchmark corpus: a few MiB of the kinds of data the archives hold,
// generated from fixed seeds so that every run and every machine sees the
// same bytes (the executable part is the one exception: it is read from a
// binary on the machine when one is found).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CorpusPart {
  std::string name;  // short, used in benchmark names: text, exec, bitmap, table, zeros, le32, ...
  std::string source;  // where the bytes came from, for the report
  std::vector<uint8_t> data;
};

constexpr size_t kCorpusPartSize = size_t{1} << 20;

// Built once on first use.
const std::vector<CorpusPart>& bench_corpus();

// Inputs whose match trees grow deep, as game files' tables do: counters,
// offset tables, sorted keys, records of growing offsets. Their own rows,
// beside the corpus and not in its totals.
const std::vector<CorpusPart>& bench_deep_corpus();

// The part of either list named `name`; null when there is none.
const CorpusPart* bench_find_part(const std::string& name);

// A deterministic pseudo-random generator (splitmix64), shared by the
// corpus and the archive generator.
struct BenchRandom {
  uint64_t state;
  explicit BenchRandom(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound).
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>((next() >> 32) * bound >> 32); }
};
