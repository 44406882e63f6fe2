#include "slz/match_tree.h"

#include <cstring>

namespace {

// The descents to their ends, a level of each in turn; when one ends, the
// others go on together.
template <Descend kHow>
SLZ_ALWAYS_INLINE void descend_together(MatchTree& tree, Descent& a, Descent& b) {
  for (;;) {
    if (descent_step<kHow>(tree, a)) {
      while (!descent_step<kHow>(tree, b)) {
      }
      return;
    }
    if (descent_step<kHow>(tree, b)) {
      while (!descent_step<kHow>(tree, a)) {
      }
      return;
    }
  }
}

template <Descend kHow>
SLZ_ALWAYS_INLINE void descend_together(MatchTree& tree, Descent& a, Descent& b, Descent& c) {
  for (;;) {
    if (descent_step<kHow>(tree, a)) return descend_together<kHow>(tree, b, c);
    if (descent_step<kHow>(tree, b)) return descend_together<kHow>(tree, a, c);
    if (descent_step<kHow>(tree, c)) return descend_together<kHow>(tree, a, b);
  }
}

// Apart from the rest of the encoder, so that the compiler gives the
// descents all the registers.
template <Descend kHow>
SLZ_NEVER_INLINE uint32_t insert_lanes(MatchTree& tree, const Lanes& lanes) {
  // Named, not an array, so that they can stay in registers.
  Descent a;
  Descent b;
  Descent c;
  descent_begin(tree, a, lanes.position[0]);
  descent_begin(tree, b, lanes.position[1]);
  if (lanes.count == 2) {
    descend_together<kHow>(tree, a, b);
    c.levels = 0;
  } else {
    descent_begin(tree, c, lanes.position[2]);
    descend_together<kHow>(tree, a, b, c);
  }
  *lanes.result[0] = descent_result(a);
  *lanes.result[1] = descent_result(b);
  if (lanes.count == 3) *lanes.result[2] = descent_result(c);
  return a.levels + b.levels + c.levels;
}

}  // namespace

uint32_t match_tree_insert_lanes(MatchTree& tree, const Lanes& lanes, Descend how) {
  return how == Descend::BranchFree ? insert_lanes<Descend::BranchFree>(tree, lanes)
                                    : insert_lanes<Descend::Predicted>(tree, lanes);
}

// A value whose relation to others the compiler must forget, so that it
// cannot put one for another where it knows them to be equal.
#if defined(__GNUC__)
#define SLZ_OPAQUE(x) asm("" : "+r"(x))
#else
#define SLZ_OPAQUE(x) ((void)0)
#endif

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
  const uint8_t* window = tree.window;
  uint16_t* links = tree.child;
  const uint8_t* key = window + r;
  const uint64_t head = load_u64(key + 1);
  const uint64_t head_order = in_memory_order(head);
  int32_t best_differs = -1;
  uint32_t best_position = 0;
  uint32_t slot = static_cast<uint32_t>(2 * (kMatchTreeRoots + key[0]) + 1);
  uint32_t p = links[slot];
  uint32_t delta = 0;
  uint32_t count = 0;
  links[2 * r] = links[2 * r + 1] = kMatchTreeNil;
  while (p != kMatchTreeNil) {
    ++count;
    const uint64_t other = load_u64(window + p + 1);
    const uint64_t differ = head ^ other;
    int32_t differs;
    bool larger;
    if (differ != 0) {
      differs = static_cast<int32_t>(first_nonzero_byte(differ));
      larger = head_order > in_memory_order(other);
    } else {
      const FarComparison far = compare_far(tree, key, window + p);
      if (far.length == tree.look_ahead) {
        // As in descent_step: p leaves, r takes its place.
        levels = count;
        match_tree_replace(tree, static_cast<uint16_t>(p), r);
        return {static_cast<uint16_t>(p), static_cast<uint16_t>(far.length)};
      }
      differs = static_cast<int32_t>(far.length) - 1;
      larger = far.larger != 0;
    }
    const bool longer = differs > best_differs;
    best_differs = longer ? differs : best_differs;
    best_position = longer ? p : best_position;
    if (larger) {
      SLZ_KEEP_BRANCH();
      slot = 2 * p + 1;
    } else {
      slot = 2 * p;
    }
    const uint32_t next = links[slot];
    const uint32_t guess = (p + delta) & kSlzWindowMask;
    uint32_t mismatch = next ^ guess;
    SLZ_OPAQUE(mismatch);
    if (mismatch == 0) {
      p = guess;
    } else {
      SLZ_KEEP_BRANCH();
      delta = next - p;
      p = next;
    }
  }
  links[slot] = r;
  tree.parent[r] = static_cast<uint16_t>(slot / 2);
  levels = count;
  return {static_cast<uint16_t>(best_position), static_cast<uint16_t>(best_differs + 1)};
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
}
