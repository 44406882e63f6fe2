// A one-thread finder with the match tree's results but none of its links:
// each tree of a first byte is kept as its strings in order, in leaves of a
// few dozen, with a priority per node, and an insertion's match is read off
// the order instead of found by a descent.
//
// Why that is the same tree. A string never changes while its node is in
// the tree (a step writes only at s, whose node has just left), and the
// strings of one tree are distinct (an equal one is replaced). Number the
// insertions: each new node gets a priority above every earlier one. A tree
// built by leaf insertion is then the Cartesian tree of its strings (in
// order) and their priorities (smallest at the top), and it stays one when
//   - a full match gives r the node's priority as well as its place, and
//   - the removal of a node with two children gives its in-order
//     predecessor, which takes its place, its priority (the predecessor's
//     own is dropped); a removal with at most one child changes no other.
// A node has a smaller child iff its predecessor in the tree has a larger
// priority, a larger child iff its successor has.
// An insertion's descent meets the new string's predecessor and successor,
// so the longest prefix it shares is L = the longer of the two shared with
// them. The nodes that share L bytes with it lie together in order around
// its place; the first of them met on the way down is their top, the one
// of smallest priority. The token choice reads the position only when
// L >= 3, so below that the position is left at 0.
// Any priorities that grow from each node to its children describe a tree
// as well, so a tree built by the tree finder can be taken over in the
// order a walk from the top meets its nodes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "slz/match_finder.h"
#include "slz/match_tree.h"

constexpr size_t kOrderLeafSize = 32;
constexpr uint16_t kOrderNone = 0xFFFF;

// A node's string past its first byte, as integers that compare as the
// bytes do: bytes 1..8, 9..16 and 17 (0 when F is 17).
struct OrderKey {
  uint64_t head = 0;
  uint64_t middle = 0;
  uint8_t last = 0;
};

// Up to kOrderLeafSize nodes of one tree, in order, never empty while the
// tree holds it. A node's tag is its priority, its string's byte 17 and its
// position, in that order from the top, so that the smallest tag has the
// smallest priority; `least` is the smallest tag.
constexpr unsigned kOrderPositionBits = 12;
constexpr unsigned kOrderPriorityShift = kOrderPositionBits + 8;

struct OrderEntry {
  uint64_t head;    // the string's bytes 1..8 as OrderKey's
  uint64_t middle;  // bytes 9..16
  uint64_t tag;
};

struct OrderLeaf {
  OrderEntry entry[kOrderLeafSize];
  uint64_t least;
  uint32_t count;
  uint16_t previous;  // the leaves before and after it in its tree
  uint16_t next;
  uint8_t tree;
};

// One tree's leaves in order; bound[i] (i >= 1) is above every string of
// leaf[i - 1] and not above any of leaf[i].
struct OrderTree {
  std::vector<uint16_t> leaf;
  std::vector<OrderKey> bound;
};

struct OrderFinder {
  const uint8_t* in = nullptr;
  size_t length = 0;
  size_t look_ahead = 0;
  uint16_t r = 0;
  uint16_t s = 0;
  size_t read = 0;   // input bytes read into the window
  size_t index = 0;  // input index of the byte at r; matches are known up to it
  uint64_t next_priority = 0;
  uint8_t window[kMatchWindowSize + kMatchWindowSlack];
  uint16_t leaf_of[kSlzWindowSize];  // kOrderNone for a position not in a tree
  // Every position may hold a leaf of its own, and a split needs one more.
  std::unique_ptr<OrderLeaf[]> pool;
  uint32_t pool_used = 0;
  std::vector<uint16_t> spare;
  OrderTree trees[256];
  MatchResult results[kResultRing];
};

// As finder_start: the prefill's last F positions go in, then r.
void order_finder_start(OrderFinder& f, std::span<const uint8_t> input, size_t look_ahead);

// Makes the matches known up to input index `upto` (< length).
void order_finder_run(OrderFinder& f, size_t upto);

// The match of input index `index`, known once order_finder_run has reached
// it and until kResultRing more are made; the position is 0 when the length
// is below 3.
inline MatchResult order_finder_match(const OrderFinder& f, size_t index) {
  return f.results[index % kResultRing];
}

// The one-thread encoder's finder. The tree finder serves the first
// kOrderProbe input indices; then, where the trees it built are deep on
// average (runs of counters, sorted keys: long descents that the ordered
// finder's searches cut short), the ordered finder takes over from them.
// Shallow trees, and the deepest ones, which the tree finder follows along
// their spines, stay with the tree finder. Either way the matches are the
// same.
constexpr size_t kOrderProbe = 32768;
constexpr uint32_t kOrderLeastDepth = 20;
constexpr uint32_t kOrderMostDepth = 600;

struct ChosenFinder {
  std::unique_ptr<MatchTree> tree;
  std::unique_ptr<MatchFinder> trees;
  std::unique_ptr<OrderFinder> order;
  size_t length = 0;
  bool decided = false;
  bool ordered = false;
};

void chosen_finder_start(ChosenFinder& c, std::span<const uint8_t> input, size_t look_ahead);

// Hands the encoding over to the ordered finder when the trees are deep.
void chosen_finder_decide(ChosenFinder& c);

// The mean depth of the trees' nodes, the root's child at depth 1 (0 for
// no node).
uint32_t order_mean_depth(const MatchTree& tree);

// Takes over an encoding from the tree finder at the index it has reached,
// with its window and trees.
void order_finder_take_over(OrderFinder& f, MatchFinder& from);

// The match of input index `coded`; indices are asked for in ascending order.
inline MatchResult chosen_finder_match(ChosenFinder& c, size_t coded) {
  while (!c.ordered && coded > c.trees->index) {
    if (!c.decided && c.trees->index == kOrderProbe) {
      chosen_finder_decide(c);
      continue;
    }
    size_t upto = std::min(coded + kFinderChunk, c.length - 1);
    if (!c.decided) upto = std::min(upto, kOrderProbe);
    finder_run(*c.trees, upto);
  }
  if (!c.ordered) return finder_match(*c.trees, coded);
  OrderFinder& f = *c.order;
  if (coded > f.index) order_finder_run(f, std::min(coded + kFinderChunk, c.length - 1));
  return order_finder_match(f, coded);
}

// Whether every one-thread encoding goes to the ordered finder from the
// start (builds made for testing it), instead of the choice above.
bool order_finder_serves(std::span<const uint8_t> input);
