#include "slz/match_tree.h"

#include <cstring>

namespace {

// The descents to their ends, a level of each in turn; when one ends, the
// others go on together. kA, kB and kC tell which apply their insertion
// (descent_step): all but a trailing lane.
template <bool kA, bool kB>
SLZ_ALWAYS_INLINE void descend_together(MatchTree& tree, Descent& a, Descent& b) {
  for (;;) {
    if (descent_step<kA>(tree, a)) {
      while (!descent_step<kB>(tree, b)) {
      }
      return;
    }
    if (descent_step<kB>(tree, b)) {
      while (!descent_step<kA>(tree, a)) {
      }
      return;
    }
  }
}

template <bool kA, bool kB, bool kC>
SLZ_ALWAYS_INLINE void descend_together(MatchTree& tree, Descent& a, Descent& b, Descent& c) {
  for (;;) {
    if (descent_step<kA>(tree, a)) return descend_together<kB, kC>(tree, b, c);
    if (descent_step<kB>(tree, b)) return descend_together<kA, kC>(tree, a, c);
    if (descent_step<kC>(tree, c)) return descend_together<kA, kB>(tree, a, b);
  }
}

// A trailing lane went down a tree beside the lanes before it in that
// tree, changing nothing, so it met the tree without some or all of their
// nodes; this brings it to where a descent after them would be. Each of
// those nodes is a leaf at the link where its descent ended, or has taken
// the place of an equal node p. A descent after them takes the same way
// down, since an equal string compares as p's did, and the path to a link
// that was empty ends there: it meets such a node only where the trailing
// lane stopped at its link, and then goes on below it. Where a node took
// p's place, p's name gives way to the node's. `before` are the earlier
// lanes in the tree, in order, each in the tree already.
SLZ_NEVER_INLINE void catch_up(MatchTree& tree, Descent& d, const Descent* const* before,
                               size_t count) {
  const int32_t full = static_cast<int32_t>(tree.look_ahead) - 1;
  for (size_t i = 0; i < count; ++i) {
    if (before[i]->best_differs != full) continue;
    const uint32_t gone = before[i]->best_position;
    const uint32_t now = before[i]->node;
    if (d.best_position == gone) d.best_position = now;
    if (d.slot / 2 == gone) d.slot = 2 * now + (d.slot & 1);
  }
  if (d.best_differs == full) {
    match_tree_swap(tree, static_cast<uint16_t>(d.best_position), static_cast<uint16_t>(d.node));
    return;
  }
  d.next = tree.child[d.slot];
  while (!descent_step(tree, d)) {
  }
}

inline bool same_tree(const MatchTree& tree, const Descent& x, const Descent& y) {
  return tree.window[x.node] == tree.window[y.node];
}

// Apart from the rest of the encoder, so that the compiler gives the
// descents all the registers; each arrangement of trailing lanes apart, so
// that it takes nothing from the others. kB and kC: lane b, c has a tree of
// its own (false: it trails).
template <bool kB>
SLZ_NEVER_INLINE uint32_t insert_two(MatchTree& tree, const Lanes& lanes) {
  // Named, not an array, so that they can stay in registers.
  Descent a;
  Descent b;
  descent_begin(tree, a, lanes.position[0]);
  descent_begin(tree, b, lanes.position[1]);
  descend_together<true, kB>(tree, a, b);
  if constexpr (!kB) {
    const Descent* before[] = {&a};
    catch_up(tree, b, before, 1);
  }
  *lanes.result[0] = descent_result(a);
  *lanes.result[1] = descent_result(b);
  return a.levels + b.levels;
}

template <bool kB, bool kC>
SLZ_NEVER_INLINE uint32_t insert_three(MatchTree& tree, const Lanes& lanes) {
  Descent a;
  Descent b;
  Descent c;
  descent_begin(tree, a, lanes.position[0]);
  descent_begin(tree, b, lanes.position[1]);
  descent_begin(tree, c, lanes.position[2]);
  descend_together<true, kB, kC>(tree, a, b, c);
  if constexpr (!kB) {
    const Descent* before[] = {&a};
    catch_up(tree, b, before, 1);
  }
  if constexpr (!kC) {
    const Descent* before[2];
    size_t count = 0;
    if (same_tree(tree, a, c)) before[count++] = &a;
    if (same_tree(tree, b, c)) before[count++] = &b;
    catch_up(tree, c, before, count);
  }
  *lanes.result[0] = descent_result(a);
  *lanes.result[1] = descent_result(b);
  *lanes.result[2] = descent_result(c);
  return a.levels + b.levels + c.levels;
}

SLZ_NEVER_INLINE void drop_spines(MatchTree& tree, const Lanes& lanes) {
  for (size_t j = 0; j < lanes.count; ++j) spine_drop(tree, tree.window[lanes.position[j]]);
}

}  // namespace

uint32_t match_tree_insert_lanes(MatchTree& tree, const Lanes& lanes) {
  if (tree.spines_live != 0) drop_spines(tree, lanes);
  if (lanes.count == 2) {
    return lanes.trails == 0 ? insert_two<true>(tree, lanes) : insert_two<false>(tree, lanes);
  }
  switch (lanes.trails) {
    case 0:
      return insert_three<true, true>(tree, lanes);
    case 1 << 1:
      return insert_three<false, true>(tree, lanes);
    case 1 << 2:
      return insert_three<true, false>(tree, lanes);
    default:
      return insert_three<false, false>(tree, lanes);
  }
}

// A value whose relation to others the compiler must forget, so that it
// cannot put one for another where it knows them to be equal.
#if defined(__GNUC__)
#define SLZ_OPAQUE(x) asm("" : "+r"(x))
#define SLZ_ALWAYS_INLINE_LAMBDA __attribute__((always_inline))
#else
#define SLZ_OPAQUE(x) ((void)0)
#define SLZ_ALWAYS_INLINE_LAMBDA
#endif

namespace {

// A deep descent's state; see match_tree_insert_deep.
struct DeepDescent {
  const uint8_t* key;
  uint64_t head;  // bytes 1..8 of the key in memory order
  // A node whose bytes 1..8 (in memory order) lie in [low, high] shares more
  // of them with the key than the best match so far: low and high are the
  // key with the bytes after the best match's common ones cleared and set.
  // Below low, a node is smaller than the key and no longer a match; above
  // high, larger and no longer. Down a spine nearly every node is one of
  // those, and one comparison tells which.
  uint64_t low = 0;
  uint64_t high = ~uint64_t{0};
  uint32_t best_length = 0;
  uint32_t best_position = 0;
  uint32_t slot;  // the link `p` came from
  uint32_t p;     // the node to compare next, NIL at the bottom
  uint32_t count = 0;
};

// Takes node p, which shares `length` bytes with the key, as the best match
// if it is longer than the best so far; the first node found at a length
// keeps it.
SLZ_ALWAYS_INLINE void deep_take(DeepDescent& d, uint32_t length, uint32_t p) {
  if (length > d.best_length) {
    d.best_length = length;
    d.best_position = p;
    // The bytes 1..length of a longer node must equal the key's.
    const uint64_t common = length >= 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * length));
    d.low = d.head & common;
    d.high = d.head | ~common;
  }
}

// Compares node d.p with the key, takes it as the best match if it is
// longer, and returns 1 when the key is the larger, 0 when the smaller, 2
// when the two agree in all F bytes (r has then taken p's place).
SLZ_ALWAYS_INLINE uint32_t deep_compare(MatchTree& tree, DeepDescent& d, uint16_t r) {
  const uint32_t p = d.p;
  ++d.count;
  const uint64_t other = in_memory_order(load_u64(tree.window + p + 1));
  if (other < d.low) return 1;
  if (other > d.high) return 0;
  uint32_t length;
  uint32_t larger;
  if (other != d.head) {
    length = static_cast<uint32_t>(std::countl_zero(other ^ d.head)) / 8 + 1;
    larger = d.head > other ? 1 : 0;
  } else {
    const FarComparison far = compare_far(tree, d.key, tree.window + p);
    if (far.length == tree.look_ahead) {
      // As in descent_step: p leaves, r takes its place; no node before p
      // reached F.
      d.best_length = far.length;
      d.best_position = p;
      match_tree_replace(tree, static_cast<uint16_t>(p), r);
      return 2;
    }
    length = far.length;
    larger = far.larger;
  }
  deep_take(d, length, p);
  return larger;
}

// The link to follow from d.p, the side chosen by a branch.
SLZ_ALWAYS_INLINE void deep_choose(DeepDescent& d, uint32_t larger) {
  if (larger != 0) {
    SLZ_KEEP_BRANCH();
    d.slot = 2 * d.p + 1;
  } else {
    d.slot = 2 * d.p;
  }
}

// The nodes on a spine share ever more with a key larger than all of
// them, so that a descent can halve its way along it.

// How many nodes a deep descent compares before its tree gets a spine.
constexpr uint32_t kSpineLeast = 24;

SLZ_ALWAYS_INLINE uint16_t spine_node(const Spine& spine, uint32_t k) {
  return spine.node[(spine.head + k) & kSlzWindowMask];
}

// Puts p at the k-th place of the spine.
SLZ_ALWAYS_INLINE void spine_put(MatchTree& tree, Spine& spine, uint32_t k, uint16_t p) {
  const uint32_t at = (spine.head + k) & kSlzWindowMask;
  spine.node[at] = p;
  tree.spine_at[p] = static_cast<uint16_t>(at);
}

void spine_append(MatchTree& tree, uint32_t slot, uint16_t p) {
  Spine& spine = tree.spine[slot];
  const uint32_t at = (spine.head + spine.count) & kSlzWindowMask;
  spine.node[at] = p;
  ++spine.count;
  tree.on_spine[p] = static_cast<uint8_t>(slot + 1);
  tree.spine_at[p] = static_cast<uint16_t>(at);
}

// Gives tree c a spine in the next slot, which another tree gives up.
SLZ_NEVER_INLINE void spine_build(MatchTree& tree, uint32_t c) {
  const uint32_t slot = tree.spine_next;
  tree.spine_next = (slot + 1) % kSpineSlots;
  Spine& spine = tree.spine[slot];
  if (spine.count != 0) spine_drop(tree, spine.tree);
  spine.head = 0;
  spine.tree = c;
  tree.spine_of[c] = static_cast<uint8_t>(slot + 1);
  for (uint16_t k = tree.child[2 * (kMatchTreeRoots + c) + 1]; k != kMatchTreeNil;
       k = tree.child[2 * k + 1]) {
    spine_append(tree, slot, k);
  }
  if (spine.count == 0) {
    tree.spine_of[c] = 0;
  } else {
    ++tree.spines_live;
  }
}

// The bytes the key shares with node p (F: all), and whether it is the
// larger.
struct SpineOrder {
  uint32_t length;
  bool larger;
};

SLZ_ALWAYS_INLINE SpineOrder spine_order(const MatchTree& tree, const uint8_t* key, uint32_t p) {
  const uint8_t* other = tree.window + p;
  const size_t i = common_prefix(key, other, 1, tree.look_ahead);
  return {static_cast<uint32_t>(i), i < tree.look_ahead && key[i] > other[i]};
}

// Whether node p's string is not below the key: bytes 1..8 tell most.
SLZ_ALWAYS_INLINE bool spine_above(const MatchTree& tree, const DeepDescent& d, uint32_t p) {
  const uint64_t other = in_memory_order(load_u64(tree.window + p + 1));
  if (other != d.head) return other > d.head;
  return !spine_order(tree, d.key, p).larger;
}

enum class SpineExit {
  None,      // no spine: the descent starts at the root
  Left,      // it goes on at the smaller side of the first spine node above the key
  Past,      // it passed every node of the spine and ends below the last
  Replaced,  // the key equalled a spine node and took its place
};

// Takes d along tree c's spine: to the first node above the key, j, found
// by halving, the descent at every node before it having gone to the
// larger side. The nodes before j share ever more with the key, so the
// best of them is the first to share what node j - 1 shares, found by
// halving too; node j comes after them.
SpineExit spine_search(MatchTree& tree, DeepDescent& d, uint16_t r) {
  const Spine& spine = tree.spine[tree.spine_of[d.key[0]] - 1u];
  const uint32_t n = spine.count;
  const uint32_t full = static_cast<uint32_t>(tree.look_ahead);
  uint32_t j = n;
  SpineOrder at_j{0, false};
  const SpineOrder at_last = spine_order(tree, d.key, spine_node(spine, n - 1));
  if (!at_last.larger) {
    // The first node not below the key, in [0, n - 1].
    uint32_t lo = 0;
    uint32_t hi = n - 1;
    // Selects, not branches: either way is as likely.
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      const bool above = spine_above(tree, d, spine_node(spine, mid));
      lo = above ? lo : mid + 1;
      hi = above ? mid : hi;
    }
    j = lo;
    at_j = j == n - 1 ? at_last : spine_order(tree, d.key, spine_node(spine, j));
  }
  if (j > 0) {
    const uint32_t most =
        j == n ? at_last.length : spine_order(tree, d.key, spine_node(spine, j - 1)).length;
    uint32_t lo = 0;
    uint32_t hi = j - 1;
    if (spine_order(tree, d.key, spine_node(spine, 0)).length >= most) hi = 0;
    lo = hi == 0 ? 0 : 1;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      const bool reaches = spine_order(tree, d.key, spine_node(spine, mid)).length >= most;
      lo = reaches ? lo : mid + 1;
      hi = reaches ? mid : hi;
    }
    deep_take(d, most, spine_node(spine, lo));
  }
  d.count += j + (j < n ? 1 : 0);
  if (j == n) {
    d.slot = 2u * spine_node(spine, n - 1) + 1;
    d.p = kMatchTreeNil;
    return SpineExit::Past;
  }
  const uint16_t p = spine_node(spine, j);
  if (at_j.length == full) {
    // As in descent_step: p leaves, r takes its place; no node before p
    // reached F.
    d.best_length = full;
    d.best_position = p;
    match_tree_replace(tree, p, r);
    return SpineExit::Replaced;
  }
  deep_take(d, at_j.length, p);
  d.slot = 2u * p;
  d.p = tree.child[d.slot];
  return SpineExit::Left;
}

// The descent, the next node guessed as p + the parent-to-child distance
// met kGuessPeriod levels before: counters give one distance again and
// again, 32-bit records three in turn, offset tables two, and six covers
// them all. The levels are unrolled by six so that each distance stays in a
// variable of its own. False once the key has replaced a node.
SLZ_ALWAYS_INLINE bool deep_descend(MatchTree& tree, DeepDescent& d, uint16_t r) {
  uint32_t* deltas = tree.guess.delta;
  uint32_t d0 = deltas[0], d1 = deltas[1], d2 = deltas[2], d3 = deltas[3], d4 = deltas[4],
           d5 = deltas[5];
  const uint16_t* links = tree.child;
  bool replaced = false;
  // Goes down from d.p by way of the guess d.p + delta; a wrong guess takes
  // the link and learns its distance. False at the bottom or on a full match.
  auto step = [&](uint32_t& delta) SLZ_ALWAYS_INLINE_LAMBDA {
    if (d.p == kMatchTreeNil) return false;
    const uint32_t larger = deep_compare(tree, d, r);
    if (larger == 2) {
      replaced = true;
      return false;
    }
    deep_choose(d, larger);
    const uint32_t next = links[d.slot];
    const uint32_t guess = (d.p + delta) & kSlzWindowMask;
    uint32_t mismatch = next ^ guess;
    SLZ_OPAQUE(mismatch);
    if (mismatch == 0) {
      d.p = guess;
    } else {
      SLZ_KEEP_BRANCH();
      delta = next - d.p;
      d.p = next;
    }
    return true;
  };
  while (step(d0) && step(d1) && step(d2) && step(d3) && step(d4) && step(d5)) {
  }
  deltas[0] = d0, deltas[1] = d1, deltas[2] = d2, deltas[3] = d3, deltas[4] = d4, deltas[5] = d5;
  return !replaced;
}

}  // namespace

// A tree that degenerates into a spine (keys that only grow within one first
// byte, as counters give) has no exact shortcut here. A descent down a
// spine meets nodes whose common prefix with the new string only grows, and
// the result names the first node that reaches the longest: it can be any
// node of the spine, and only the links lead to it. Skipping levels would
// need the spine's nodes in an array beside the tree, to search by halves,
// kept up by every insertion, replacement and removal of every input; and
// the deep trees measured are seldom pure spines (of the insertions into a
// big-endian 64-bit counter 43% go right all the way, of sorted 16-bit keys
// 68%), so such an array would be given up again and again. What is left
// is to make each level cheap.
MatchResult match_tree_insert_deep(MatchTree& tree, uint16_t r, uint32_t& levels) {
  DeepDescent d;
  d.key = tree.window + r;
  d.head = in_memory_order(load_u64(d.key + 1));
  const uint32_t c = d.key[0];
  d.slot = static_cast<uint32_t>(2 * (kMatchTreeRoots + c) + 1);
  d.p = tree.child[d.slot];
  tree.child[2 * r] = tree.child[2 * r + 1] = kMatchTreeNil;
  SpineExit exit = SpineExit::None;
  if (tree.spine_of[c] != 0) exit = spine_search(tree, d, r);
  const bool placed = exit != SpineExit::Replaced && deep_descend(tree, d, r);
  if (placed) {
    tree.child[d.slot] = r;
    tree.parent[r] = static_cast<uint16_t>(d.slot / 2);
    if (exit == SpineExit::Past) spine_append(tree, tree.spine_of[c] - 1u, r);
  }
  if (exit == SpineExit::None && d.count >= kSpineLeast) spine_build(tree, c);
  levels = d.count;
  return {static_cast<uint16_t>(d.best_position), static_cast<uint16_t>(d.best_length)};
}

// Marks a spine that has lost its last node as not live.
void spine_free(MatchTree& tree, Spine& spine) {
  tree.spine_of[spine.tree] = 0;
  --tree.spines_live;
}

void spine_drop(MatchTree& tree, uint32_t c) {
  if (tree.spine_of[c] == 0) return;
  Spine& spine = tree.spine[tree.spine_of[c] - 1u];
  for (uint32_t k = 0; k < spine.count; ++k) {
    tree.on_spine[spine.node[(spine.head + k) & kSlzWindowMask]] = 0;
  }
  spine.count = 0;
  spine_free(tree, spine);
}

void spine_rename(MatchTree& tree, uint16_t p, uint16_t r) {
  const uint8_t slot = tree.on_spine[p];
  const uint16_t at = tree.spine_at[p];
  tree.spine[slot - 1].node[at] = r;
  tree.on_spine[r] = slot;
  tree.spine_at[r] = at;
  tree.on_spine[p] = 0;
}

void spine_leave(MatchTree& tree, uint16_t p, uint16_t q) {
  const uint32_t slot = tree.on_spine[p] - 1u;
  Spine& spine = tree.spine[slot];
  const uint32_t at = tree.spine_at[p];
  const uint32_t last = (spine.head + spine.count - 1) & kSlzWindowMask;
  const uint16_t smaller = tree.child[2 * p];
  const uint16_t larger = tree.child[2 * p + 1];
  if (smaller != kMatchTreeNil && larger != kMatchTreeNil) {
    // q, the largest of p's smaller side, takes p's place on the spine.
    tree.on_spine[p] = 0;
    spine.node[at] = q;
    tree.on_spine[q] = static_cast<uint8_t>(slot + 1);
    tree.spine_at[q] = static_cast<uint16_t>(at);
    return;
  }
  if (smaller == kMatchTreeNil && at == spine.head) {
    // The root's child: the next node on the spine takes its place.
    tree.on_spine[p] = 0;
    spine.head = (spine.head + 1) & kSlzWindowMask;
    if (--spine.count == 0) spine_free(tree, spine);
    return;
  }
  if (at == last && larger == kMatchTreeNil) {
    // The last: the spine goes on from q down its larger side.
    tree.on_spine[p] = 0;
    --spine.count;
    for (uint16_t k = q; k != kMatchTreeNil; k = tree.child[2 * k + 1]) spine_append(tree, slot, k);
    if (spine.count == 0) spine_free(tree, spine);
    return;
  }
  // Between two others with no smaller side: its larger child takes its
  // place and the spine closes up, from the nearer end.
  tree.on_spine[p] = 0;
  const uint32_t k = (at - spine.head) & kSlzWindowMask;
  if (k < spine.count / 2) {
    for (uint32_t i = k; i > 0; --i) spine_put(tree, spine, i, spine_node(spine, i - 1));
    spine.head = (spine.head + 1) & kSlzWindowMask;
  } else {
    for (uint32_t i = k; i + 1 < spine.count; ++i)
      spine_put(tree, spine, i, spine_node(spine, i + 1));
  }
  --spine.count;
}

void match_tree_reset(MatchTree& tree, size_t look_ahead) {
  tree.look_ahead = look_ahead;
  slz_prefill_window(tree.window);
  // The mirror starts as a copy of the prefill so that comparisons near the
  // ring's end see the bytes a decoder would wrap around to.
  std::memcpy(tree.window + kSlzWindowSize, tree.window, kMatchWindowSize - kSlzWindowSize);
  std::memset(tree.window + kMatchWindowSize, 0, kMatchWindowSlack);
  for (uint16_t& p : tree.parent) p = kMatchTreeNil;
  for (uint16_t& c : tree.child) c = kMatchTreeNil;
  tree.guess = DeepGuess{};
  std::memset(tree.spine_of, 0, sizeof tree.spine_of);
  std::memset(tree.on_spine, 0, sizeof tree.on_spine);
  for (Spine& spine : tree.spine) spine.count = 0;
  tree.spine_next = 0;
  tree.spines_live = 0;
}
