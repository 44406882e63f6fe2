// The split finder: the tree work of one encoding shared out over threads
// by first byte. Its constants, and slz_compress on threads for tests and
// benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "slz/slz.h"

// Inputs from this size on are encoded by several threads when a call asks
// for them: below it, starting the threads costs more than they save.
constexpr size_t kSlzSplitThreshold = size_t{128} << 10;
// Each thread pays for its own insertions and their removals, and little
// for the steps in between; two threads gain little over one beside the
// token choice they wait on, and past eight the gain is small beside the
// CPU time they spend. slz_compress keeps to these bounds.
constexpr unsigned kSlzSplitLeastThreads = 3;
constexpr unsigned kSlzSplitMostThreads = 8;
// The input indices whose matches the threads hand on at a time.
constexpr size_t kSlzSplitBlock = size_t{32} << 10;

// slz_compress on up to `threads` threads (0: one per core) whatever the
// input's size, handing matches on in blocks of `block` input indices (a
// power of two). Each thread inserts only the positions whose first byte
// it was given, and removes only those; the token choice takes each match
// from the thread that owns its first byte. The output is slz_compress's. Tests and fuzzers reach the threaded path on
// small inputs through it.
std::optional<size_t> slz_compress_split(std::span<const uint8_t> input, int type, uint8_t* output,
                                         size_t capacity, unsigned threads, size_t block);
