// The encoder's ordered match trees over window positions: the word
// comparisons, insert / replace / remove, descents into several trees at
// once, and the window writes. The finders (match_finder.cpp,
// split_finder.cpp) decide which positions go in and when; every tree they
// build is exactly the plain coder's. One MatchTree belongs to one encoding
// at a time.
//
// Words the encoder's comments use:
//   window, ring     the 4096 bytes the decoder also holds; positions wrap
//                    at 4096, and the first F - 1 are mirrored past the end.
//   look-ahead F     18 (17 for type 3): the longest match, and the bytes a
//                    node's string has.
//   string of p      the F bytes from position p on.
//   input index i    the i-th input byte; it is written at window position
//                    (4096 - F + i) mod 4096.
//   coding position  r: the position of the byte being coded, whose string
//                    goes in at that step (the finder's r runs ahead of the
//                    token choice's).
//   fill position    s = r + F: where the next input byte is written, over
//                    the oldest position, which leaves the tree first.
//   step             what one input index costs the tree: remove s, write
//                    the next byte there (while there is one), move r and s
//                    on by one, insert r (while the look-ahead is not empty).
//   tree of c        the positions whose string starts with byte c, below
//                    root 4097 + c; a node is a position in its tree.
//   match            the node an insertion returns: the first node met on
//                    the way down that shares the longest prefix with the
//                    new string. A full match shares all F bytes; the new
//                    position then takes the node's place.
//   follower         q + 1 when r - 1 fully matched q: r's string may equal
//                    its string too (match_tree_follower).
//   lanes            insertions whose descents are followed together, a
//                    level of each in turn.
//   trailing lane    a lane in the tree of an earlier lane: it changes
//                    nothing on its way down and catches up with the
//                    earlier ones' nodes at the end (catch_up).
//   deep tree        one whose descents meet many nodes, nearly all turning
//                    the same way (counters, sorted keys): descended by
//                    branches the processor predicts (DescentDepth).
//   split finder     the tree work shared out over worker threads by first
//                    byte; each worker owns some trees and hands on the
//                    matches of its positions through a ring of blocks.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "slz/slz.h"
#include "slz/slz_format.h"

constexpr uint16_t kMatchTreeNil = 4096;
constexpr size_t kMatchTreeRoots = 4097;  // root of first byte c is 4097 + c
constexpr size_t kMatchTreeNodes = kMatchTreeRoots + 256;

// Positions 4096..4112 mirror 0..16 so that a comparison of up to 18 bytes
// starting anywhere in the ring reads on without wrapping.
constexpr size_t kMatchWindowSize = kSlzWindowSize + kSlzLookAhead - 1;
// Comparisons load 8 bytes at a time and may read up to 7 bytes past the
// last one they use; those bytes never decide a result.
constexpr size_t kMatchWindowSlack = 7;

// The parent-to-child distances match_tree_insert_deep guesses by, carried
// from one descent to the next.
constexpr uint32_t kGuessPeriod = 6;

struct DeepGuess {
  uint32_t delta[kGuessPeriod] = {};
};

// A deep tree's right spine: the nodes from its root's child on, each the
// larger child of the one before, so in ascending order of their strings.
// Kept by every removal and replacement while it is live, so that a deep
// descent can find where it leaves the spine by halving (see
// match_tree_insert_deep) instead of comparing every node on it.
constexpr size_t kSpineSlots = 8;

struct Spine {
  uint16_t node[kSlzWindowSize];  // a ring: the k-th node is node[(head + k) mod 4096]
  uint32_t head = 0;
  uint32_t count = 0;  // 0: not live
  uint32_t tree = 0;   // the first byte
};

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
  DeepGuess guess;  // match_tree_insert_deep's, carried from one descent to the next
  // The live spines: spine_of[c] is 1 + the slot of tree c's, 0 for none;
  // on_spine[p] is 1 + the slot of the spine that holds p, at ring index
  // spine_at[p].
  uint8_t spine_of[256];
  uint8_t on_spine[kSlzWindowSize + 1];
  uint16_t spine_at[kSlzWindowSize];
  uint32_t spine_next = 0;   // the slot taken next
  uint32_t spines_live = 0;  // how many slots hold a live spine
  Spine spine[kSpineSlots];
};

struct MatchResult {
  uint16_t position = 0;
  uint16_t length = 0;  // 0..F, counting the first byte
};

// Prefills the window (mirror included) and empties the tree for a stream
// whose encoder looks ahead `look_ahead` bytes.
void match_tree_reset(MatchTree& tree, size_t look_ahead);

// ------------------------------------------------------------ window writes
// Every write goes to the mirror too where the position has one, or a
// comparison that reads across the ring's end would see an older byte.

inline void match_tree_write(MatchTree& tree, size_t p, uint8_t c) {
  tree.window[p] = c;
  if (p < tree.look_ahead - 1) tree.window[p + kSlzWindowSize] = c;
}

// `n` bytes from position p on, wrapping at the ring's end:
// put(to, done, piece) writes `piece` bytes at `to`, the ones `done` bytes
// into the stretch.
template <typename Put>
inline void match_tree_write_pieces(MatchTree& tree, size_t p, size_t n, Put&& put) {
  for (size_t done = 0; done < n;) {
    const size_t at = (p + done) & kSlzWindowMask;
    const size_t piece = std::min(n - done, kSlzWindowSize - at);
    put(tree.window + at, done, piece);
    if (at < tree.look_ahead - 1) {
      put(tree.window + kSlzWindowSize + at, done, std::min(piece, tree.look_ahead - 1 - at));
    }
    done += piece;
  }
}

inline void match_tree_write_copy(MatchTree& tree, size_t p, const uint8_t* from, size_t n) {
  match_tree_write_pieces(tree, p, n, [from](uint8_t* to, size_t done, size_t piece) {
    std::memcpy(to, from + done, piece);
  });
}

inline void match_tree_write_fill(MatchTree& tree, size_t p, uint8_t c, size_t n) {
  match_tree_write_pieces(tree, p, n,
                          [c](uint8_t* to, size_t, size_t piece) { std::memset(to, c, piece); });
}

// ------------------------------------------------------- word comparisons

inline uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A loaded word with its lowest-addressed byte most significant, so that
// words compare as their bytes do one by one.
inline uint64_t in_memory_order(uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__)
    // Not every use of the shifts below is recognised as one instruction.
    return __builtin_bswap64(x);
#endif
    x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
    x = ((x & 0x0000FFFF0000FFFFull) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFull);
    return (x << 32) | (x >> 32);
  } else {
    return x;
  }
}

// The index, within a word loaded from memory, of the lowest-addressed byte
// that is not zero in x (x != 0).
inline size_t first_nonzero_byte(uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(x)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(x)) / 8;
  }
}

// The first i in [from, F) at which the strings at a and b differ, or F when
// they agree up to F; bytes before `from` must be known to agree. Eight
// bytes are compared at once: the lowest-addressed differing byte of a word
// is the first one a byte-by-byte loop would stop at, and a difference past
// F - 1 counts as agreement, as the byte loop never looks there.
inline size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t from, size_t look_ahead) {
  for (size_t i = from; i < look_ahead; i += 8) {
    const uint64_t x = load_u64(a + i) ^ load_u64(b + i);
    if (x != 0) return std::min(i + first_nonzero_byte(x), look_ahead);
  }
  return look_ahead;
}

// ------------------------------------------------------- tree operations

// Gives up tree c's spine, where it has one; any insertion but
// match_tree_insert_deep's does this first, as only that one keeps the
// spine.
void spine_drop(MatchTree& tree, uint32_t c);

inline void spine_drop_for(MatchTree& tree, uint16_t r) {
  if (tree.spines_live != 0) spine_drop(tree, tree.window[r]);
}

// Spine upkeep for the removal of p, a node of a live spine, whose place q
// takes (NIL for none).
void spine_leave(MatchTree& tree, uint16_t p, uint16_t q);

// Spine upkeep for r taking the place of p, a node of a live spine.
void spine_rename(MatchTree& tree, uint16_t p, uint16_t r);

// The child slot of `parent` that holds p.
inline uint16_t& slot_of(MatchTree& tree, uint16_t parent, uint16_t p) {
  uint16_t* c = tree.child + 2 * parent;
  return c[c[1] == p ? 1 : 0];
}

// r takes the place of p in the links, in a tree without a spine.
inline void match_tree_swap(MatchTree& tree, uint16_t p, uint16_t r) {
  const uint16_t up = tree.parent[p];
  const uint16_t smaller = tree.child[2 * p];
  const uint16_t larger = tree.child[2 * p + 1];
  tree.parent[r] = up;
  tree.child[2 * r] = smaller;
  tree.child[2 * r + 1] = larger;
  tree.parent[smaller] = r;
  tree.parent[larger] = r;
  slot_of(tree, up, p) = r;
  tree.parent[p] = kMatchTreeNil;
}

// What match_tree_insert(r) does when the caller knows that p is in the
// tree and holds the same F bytes as r: r takes p's place and p is the
// match, of length F.
inline MatchResult match_tree_replace(MatchTree& tree, uint16_t p, uint16_t r) {
  match_tree_swap(tree, p, r);
  if (tree.on_spine[p] != 0) spine_rename(tree, p, r);
  return {p, static_cast<uint16_t>(tree.look_ahead)};
}

// One insertion on its way down the tree, so that several in different
// trees can be interleaved. It visits the nodes match_tree_insert's
// description names, in the same order, with the same comparisons.
struct Descent {
  uint64_t head;         // bytes 1..8 of the key
  uint64_t head_order;   // the same in memory order
  int32_t best_differs;  // where the best match so far differs (its length - 1), -1 for none
  uint32_t best_position;
  uint32_t next;    // the node to compare next, NIL at the bottom
  uint32_t slot;    // the child link `next` came from, as an index into tree.child
  uint32_t node;    // the position going in
  uint32_t levels;  // nodes compared so far
};

// A comparison that bytes 1..8 leave open: the common length and whether
// the key's string is the larger (not meaningful at length F).
struct FarComparison {
  uint32_t length;
  uint32_t larger;
};

inline FarComparison compare_far(const MatchTree& tree, const uint8_t* a, const uint8_t* b) {
  const size_t i = common_prefix(a, b, 9, tree.look_ahead);
  return {static_cast<uint32_t>(i), a[i] > b[i] ? 1u : 0u};
}

SLZ_ALWAYS_INLINE void descent_begin(MatchTree& tree, Descent& d, uint16_t r) {
  const uint8_t* key = tree.window + r;
  d.head = load_u64(key + 1);
  d.head_order = in_memory_order(d.head);
  d.best_differs = -1;
  d.best_position = 0;
  // A root holds its tree on the larger side.
  d.slot = static_cast<uint32_t>(2 * (kMatchTreeRoots + key[0]) + 1);
  d.next = tree.child[d.slot];
  d.node = r;
  d.levels = 0;
  tree.child[2 * r] = tree.child[2 * r + 1] = kMatchTreeNil;
}

// A branch the compiler must keep as one: an empty volatile asm cannot be
// executed on speculation, so the two arms are not merged into a select.
#if defined(__GNUC__)
#define SLZ_KEEP_BRANCH() asm volatile("")
#else
#define SLZ_KEEP_BRANCH() ((void)0)
#endif

// Goes down one level; true once the node is in the tree. Branch-free: the
// next level's load waits for the comparison, but nothing is ever
// mispredicted, which is what random directions (text) need. Without
// kApply the tree is left as it is: the descent stops at the bottom, or at
// a node equal in all F bytes (the best match then, of length F).
template <bool kApply = true>
SLZ_ALWAYS_INLINE bool descent_step(MatchTree& tree, Descent& d) {
  uint16_t* links = tree.child;
  const uint32_t p = d.next;
  if (p == kMatchTreeNil) {
    if constexpr (kApply) {
      links[d.slot] = static_cast<uint16_t>(d.node);
      tree.parent[d.node] = static_cast<uint16_t>(d.slot / 2);
    }
    return true;
  }
  ++d.levels;
  // Both children at once, before the comparison has picked one: the load
  // then overlaps the comparison instead of waiting for it.
  uint32_t children;
  std::memcpy(&children, links + 2 * p, sizeof children);
  const uint64_t other = load_u64(tree.window + p + 1);
  // Most strings part within bytes 1..8: the lowest-addressed differing
  // byte is where a byte-by-byte comparison would stop, and the words in
  // memory order compare as the strings do.
  const uint64_t differ = d.head ^ other;
  int32_t differs;
  uint32_t side;
  if (differ != 0) {
    differs = static_cast<int32_t>(first_nonzero_byte(differ));
    side = d.head_order > in_memory_order(other) ? 1 : 0;
  } else {
    const FarComparison far = compare_far(tree, tree.window + d.node, tree.window + p);
    if (far.length == tree.look_ahead) {
      // The node equals p in all F bytes and takes its place; p leaves.
      // No node before p reached F.
      d.best_differs = static_cast<int32_t>(far.length) - 1;
      d.best_position = p;
      if constexpr (kApply) {
        // No insertion by descent_begin meets a spine.
        match_tree_swap(tree, static_cast<uint16_t>(p), static_cast<uint16_t>(d.node));
      }
      return true;
    }
    differs = static_cast<int32_t>(far.length) - 1;
    side = far.larger;
  }
  // Strictly longer only: the first node found at a length keeps it.
  const bool longer = differs > d.best_differs;
  d.best_differs = longer ? differs : d.best_differs;
  d.best_position = longer ? p : d.best_position;
  d.slot = 2 * p + side;
  const uint32_t shift = (std::endian::native == std::endian::little ? side : 1 - side) * 16;
  d.next = (children >> shift) & 0xFFFF;
  return false;
}

inline MatchResult descent_result(const Descent& d) {
  // Bytes 0..differs agree: the first one is common to the whole tree.
  return {static_cast<uint16_t>(d.best_position), static_cast<uint16_t>(d.best_differs + 1)};
}

// Enters position r and returns the longest earlier string it matches; the
// first node reaching a length keeps it. A node equal in all F bytes is
// replaced by r.
// `levels`, where given, receives the number of nodes compared.
inline MatchResult match_tree_insert(MatchTree& tree, uint16_t r, uint32_t* levels = nullptr) {
  spine_drop_for(tree, r);
  Descent d;
  descent_begin(tree, d, r);
  while (!descent_step(tree, d)) {
  }
  if (levels != nullptr) *levels = d.levels;
  return descent_result(d);
}

// match_tree_insert for deep trees, with the same result and the same tree.
// Where a descent goes down mostly one way (counters, offset tables,
// sorted keys) the branch-free step loses: its next level waits for the
// comparison. Here the direction is a branch, which the processor predicts
// there; most nodes are told apart from the key by one comparison of bytes
// 1..8 against two bounds; and the next node is guessed from an earlier
// level's distance between parent and child (consecutive records put
// consecutive nodes a record apart; see DeepGuess), so that its comparison
// starts before the link is loaded. A wrong guess costs a misprediction and
// nothing else: the link loaded is what the descent follows then. `levels`
// receives the nodes compared.
MatchResult match_tree_insert_deep(MatchTree& tree, uint16_t r, uint32_t& levels);

// Takes position p out of the tree; nothing when p is not in it.
inline void match_tree_remove(MatchTree& tree, uint16_t p) {
  const uint16_t up = tree.parent[p];
  if (up == kMatchTreeNil) return;
  uint16_t* below = tree.child + 2 * p;
  uint16_t q;
  if (below[0] == kMatchTreeNil || below[1] == kMatchTreeNil) {
    // At most one child, which takes p's place (NIL for none).
    q = below[1] == kMatchTreeNil ? below[0] : below[1];
  } else {
    // Two children: the largest node of the smaller subtree takes p's place.
    q = below[0];
    if (tree.child[2 * q + 1] != kMatchTreeNil) {
      do {
        q = tree.child[2 * q + 1];
      } while (tree.child[2 * q + 1] != kMatchTreeNil);
      const uint16_t q_up = tree.parent[q];
      const uint16_t q_smaller = tree.child[2 * q];
      tree.parent[q_smaller] = q_up;
      tree.child[2 * q_up + 1] = q_smaller;
      tree.child[2 * q] = below[0];
      tree.parent[below[0]] = q;
    }
    tree.child[2 * q + 1] = below[1];
    tree.parent[below[1]] = q;
  }
  if (tree.on_spine[p] != 0) spine_leave(tree, p, q);
  tree.parent[q] = up;
  slot_of(tree, up, p) = q;
  tree.parent[p] = kMatchTreeNil;
}

// ------------------------------------------------------ following a match

// After position r - 1 matched node q in all F bytes, the string at r
// equals the one at q + 1 but for the last byte: c at r, the byte at q + F
// at q + 1 (both written by then, and neither by r's own step, which wrote
// r + F - 1 only). So if those agree and q + 1 is in the tree, r's descent
// would end at q + 1 with a full match: a string in the tree is met on the
// way down to an equal one, after nodes that are all shorter matches.
// Returns q + 1 then, NIL otherwise (also for q NIL).
inline uint16_t match_tree_follower(const MatchTree& tree, uint16_t q, uint8_t c) {
  if (q == kMatchTreeNil) return kMatchTreeNil;
  const uint16_t follower = static_cast<uint16_t>((q + 1) & kSlzWindowMask);
  if (tree.parent[follower] == kMatchTreeNil) return kMatchTreeNil;
  return tree.window[(q + tree.look_ahead) & kSlzWindowMask] == c ? follower : kMatchTreeNil;
}

// match_tree_insert(r), where r - 1 fully matched `equal` (NIL when it did
// not) and the step wrote c, the last byte of r's string. Long repeats of
// earlier data then cost no descent. `levels`, where given, receives the
// nodes compared, 0 for a replacement without a descent; `deep` takes the
// descent by match_tree_insert_deep.
inline MatchResult match_tree_insert_after(MatchTree& tree, uint16_t r, uint16_t equal, uint8_t c,
                                           uint32_t* levels = nullptr, bool deep = false) {
  const uint16_t follower = match_tree_follower(tree, equal, c);
  if (follower != kMatchTreeNil) {
    if (levels != nullptr) *levels = 0;
    return match_tree_replace(tree, follower, r);
  }
  if (!deep) return match_tree_insert(tree, r, levels);
  uint32_t compared = 0;
  const MatchResult m = match_tree_insert_deep(tree, r, compared);
  if (levels != nullptr) *levels = compared;
  return m;
}

// ----------------------------------------------------------------- depth

// How deep a finder's recent descents went: a running mean of the nodes
// each compared, times 16. Above kDeepDescent nodes the descents go one
// position at a time by match_tree_insert_deep instead of as lanes: its
// branches are predicted there and its guesses are mostly right, while the
// lanes' branch-free levels each wait for a comparison. Text stays well
// below; the trees of counters, offset tables and sorted keys are far
// above (see bench/README.md).
constexpr uint32_t kDeepDescent = 32;

struct DescentDepth {
  uint32_t mean16 = 0;
};

inline bool descents_deep(const DescentDepth& depth) { return depth.mean16 > 16 * kDeepDescent; }

// Takes `levels` nodes compared by each of `descents` descents into the
// mean; a replacement without a descent says nothing of the depth.
inline void descents_note(DescentDepth& depth, uint32_t levels, uint32_t descents) {
  if (levels == 0) return;
  depth.mean16 = depth.mean16 - depth.mean16 / 16 + levels / descents;
}

// ----------------------------------------------------------------- lanes

constexpr size_t kLanes = 3;  // more spill the descents out of the registers

// Insertions may go together as lanes when all their removals and writes
// can come first: when no node removed in between is in the tree of a lane
// before it (its removal, or a write into its string, is all that could
// change an earlier lane's descent). A lane in the tree of lanes before it
// trails them (Lanes::trails). True when tree c is one of the first
// `count` lanes' trees.
inline bool lanes_use_tree(const uint8_t* first, size_t count, uint8_t c) {
  bool used = false;
  for (size_t i = 0; i < count; ++i) used |= first[i] == c;
  return used;
}

// Insertions done together, and where their matches go.
struct Lanes {
  size_t count = 0;  // 2 or 3
  // Bit j set: lane j goes to the tree of a lane before it and trails it.
  // Lane 0 never does.
  uint32_t trails = 0;
  uint16_t position[kLanes];
  MatchResult* result[kLanes];
};

// The steps after coding position r, whose removals start at fill position
// s, that may go together as lanes, at most `most` of them: step j removes
// s + j, writes it and inserts r + 1 + j. Sets the count, the positions
// and the trailing lanes; a count below 2 means no lanes.
inline void lanes_gather(const MatchTree& tree, size_t r, size_t s, size_t most, Lanes& lanes) {
  uint8_t first[kLanes];
  lanes.count = 0;
  lanes.trails = 0;
  for (size_t j = 0; j < std::min(most, kLanes); ++j) {
    const auto position = static_cast<uint16_t>((r + 1 + j) & kSlzWindowMask);
    const auto gone = static_cast<uint16_t>((s + j) & kSlzWindowMask);
    const uint8_t c = tree.window[position];
    if (tree.parent[gone] != kMatchTreeNil && lanes_use_tree(first, j, tree.window[gone])) break;
    if (lanes_use_tree(first, j, c)) lanes.trails |= 1u << j;
    first[j] = c;
    lanes.position[j] = position;
    lanes.count = j + 1;
  }
}

// Inserts the lanes' positions with the results match_tree_insert would
// give one after the other, and the same tree. Returns the number of
// nodes they compared.
uint32_t match_tree_insert_lanes(MatchTree& tree, const Lanes& lanes);
