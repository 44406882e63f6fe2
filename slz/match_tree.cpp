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
