#include "slz/match_tree.h"

#include <cstring>

namespace {

// The descents to their ends, a level of each in turn; when one ends, the
// others go on together.
SLZ_ALWAYS_INLINE void descend_together(MatchTree& tree, Descent& a, Descent& b) {
  for (;;) {
    if (descent_step(tree, a)) {
      while (!descent_step(tree, b)) {
      }
      return;
    }
    if (descent_step(tree, b)) {
      while (!descent_step(tree, a)) {
      }
      return;
    }
  }
}

SLZ_ALWAYS_INLINE void descend_together(MatchTree& tree, Descent& a, Descent& b, Descent& c) {
  for (;;) {
    if (descent_step(tree, a)) return descend_together(tree, b, c);
    if (descent_step(tree, b)) return descend_together(tree, a, c);
    if (descent_step(tree, c)) return descend_together(tree, a, b);
  }
}

// Inserts the lanes' positions. Apart from the rest of the encoder, so that
// the compiler gives the descents all the registers.
}  // namespace

void match_tree_insert_lanes(MatchTree& tree, const Lanes& lanes) {
  // Named, not an array, so that they can stay in registers.
  Descent a;
  Descent b;
  Descent c;
  descent_begin(tree, a, lanes.position[0]);
  descent_begin(tree, b, lanes.position[1]);
  if (lanes.count == 2) {
    descend_together(tree, a, b);
  } else {
    descent_begin(tree, c, lanes.position[2]);
    descend_together(tree, a, b, c);
  }
  *lanes.result[0] = descent_result(a);
  *lanes.result[1] = descent_result(b);
  if (lanes.count == 3) *lanes.result[2] = descent_result(c);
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
