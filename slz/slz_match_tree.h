// The encoder's ordered match tree over window positions and its threaded
// path, exposed for tests and benchmarks. One MatchTree belongs to one
// encoding at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "slz/slz.h"

constexpr uint16_t kMatchTreeNil = 4096;
constexpr size_t kMatchTreeRoots = 4097;  // root of first byte c is 4097 + c
constexpr size_t kMatchTreeNodes = kMatchTreeRoots + 256;

// Positions 4096..4112 mirror 0..16 so that a comparison of up to 18 bytes
// starting anywhere in the ring reads on without wrapping.
constexpr size_t kMatchWindowSize = kSlzWindowSize + kSlzLookAhead - 1;
// Comparisons load 8 bytes at a time and may read up to 7 bytes past the
// last one they use; those bytes never decide a result.
constexpr size_t kMatchWindowSlack = 7;

struct MatchTree {
  size_t look_ahead = kSlzLookAhead;  // F: bytes compared per node
  uint8_t window[kMatchWindowSize + kMatchWindowSlack];
  // Indexed by node: position 0..4095, NIL and the 256 roots (a root has
  // only a larger child; NIL's parent is written, never read). 16-bit links,
  // the two children of a node side by side and the parents apart: a
  // descent reads only children, 17 KiB that stay in the first-level cache
  // with the window. child[2 * p] leads to the smaller strings, child[2 * p + 1]
  // to the larger.
  uint16_t child[2 * kMatchTreeNodes];
  uint16_t parent[kMatchTreeNodes];
};

struct MatchResult {
  uint16_t position = 0;
  uint16_t length = 0;  // 0..F, counting the first byte
};

// Prefills the window (mirror included) and empties the tree for a stream
// whose encoder looks ahead `look_ahead` bytes.
void match_tree_reset(MatchTree& tree, size_t look_ahead);

// Enters position r and returns the longest earlier string it matches; the
// first node reaching a length keeps it. A node equal in all F bytes is
// replaced by r.
MatchResult match_tree_insert(MatchTree& tree, uint16_t r);

// What match_tree_insert(r) does when the caller knows that p is in the
// tree and holds the same F bytes as r: r takes p's place and p is the
// match, of length F.
MatchResult match_tree_replace(MatchTree& tree, uint16_t p, uint16_t r);

// Takes position p out of the tree; nothing when p is not in it.
void match_tree_remove(MatchTree& tree, uint16_t p);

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
