#include "slz/match_finder.h"

#include <algorithm>
#include <cstring>

#include "slz/slz_format.h"

namespace {

constexpr uint16_t kRingMask = kSlzWindowMask;

// Where the match of input index `index` is kept.
inline MatchResult& result_at(MatchFinder& f, size_t index) {
  return f.results[index % kResultRing];
}

// Does the put-off moves of a run in one: the node at `holder` takes the
// place that run_last would have, which is the same place. In between, the
// other steps only removed nodes and so only changed which links point at
// the node, not how the node is named by anything they looked at.
void finder_settle(MatchFinder& f) {
  if (f.holder == kMatchTreeNil) return;
  match_tree_replace(*f.tree, f.holder, f.run_last);
  f.holder = kMatchTreeNil;
}

// Inserts r after a step that wrote c, its string's last byte.
inline void finder_insert(MatchFinder& f, uint8_t c) {
  uint32_t levels;
  const MatchResult m =
      match_tree_insert_after(*f.tree, f.r, f.equal, c, &levels, descents_deep(f.depth));
  descents_note(f.depth, levels, 1);
  f.equal = m.length == f.look_ahead ? m.position : kMatchTreeNil;
  result_at(f, f.index) = m;
}

// The removal and write of one step, without its insertion; returns the
// byte written.
SLZ_ALWAYS_INLINE uint8_t finder_advance_s(MatchFinder& f) {
  MatchTree& tree = *f.tree;
  match_tree_remove(tree, f.s);
  const uint8_t c = f.in[f.read++];
  match_tree_write(tree, f.s, c);
  f.same = c == tree.window[(f.s - 1) & kRingMask] ? f.same + 1 : 1;
  f.s = (f.s + 1) & kRingMask;
  return c;
}

inline void finder_step(MatchFinder& f) {
  MatchTree& tree = *f.tree;
  // A run longer than the window would reach its put-off node.
  if (f.s == f.holder) finder_settle(f);
  const uint16_t previous = f.r;
  if (f.read < f.length) {
    const uint8_t c = finder_advance_s(f);
    f.r = (f.r + 1) & kRingMask;
    ++f.index;
    if (f.same > f.look_ahead) {
      // F + 1 equal bytes end at s - 1 = r + F - 1, so the strings at r and
      // at the previous position are equal. That position went in last and
      // is in the tree; strings within one tree are distinct and a descent
      // for a string that is in the tree ends at it, after nodes that are
      // all shorter matches. So insert(r) would replace it and return it
      // with length F; that result needs no descent, and the replacement
      // can wait (finder_settle).
      if (f.holder == kMatchTreeNil) f.holder = previous;
      f.run_last = f.r;
      f.equal = previous;
      result_at(f, f.index) = {previous, static_cast<uint16_t>(f.look_ahead)};
      return;
    }
    finder_settle(f);
    finder_insert(f, c);
    return;
  }
  match_tree_remove(tree, f.s);
  finder_settle(f);
  f.s = (f.s + 1) & kRingMask;
  f.r = (f.r + 1) & kRingMask;
  ++f.index;
  f.equal = kMatchTreeNil;
  if (f.index < f.length) result_at(f, f.index) = match_tree_insert(tree, f.r);
}

// finder_step for as long as the input goes on with the byte of a run whose
// moves are put off: each such step removes s, writes the byte and records
// the previous position as a match of length F. Done a stretch at a time:
// removals read no string, so they may all come before the writes.
void finder_run_on(MatchFinder& f, size_t upto) {
  MatchTree& tree = *f.tree;
  const uint8_t c = tree.window[(f.s - 1) & kRingMask];
  // Up to the put-off node at the most (finder_step settles it there).
  const size_t most = std::min(
      {f.length - f.read, upto - f.index, static_cast<size_t>((f.holder - f.s) & kRingMask)});
  size_t count = 0;
  while (count < most && f.in[f.read + count] == c) ++count;
  for (size_t k = 0; k < count; ++k) match_tree_remove(tree, (f.s + k) & kRingMask);
  for (size_t k = 0; k < count; ++k) {
    result_at(f, f.index + 1 + k) = {static_cast<uint16_t>((f.r + k) & kRingMask),
                                     static_cast<uint16_t>(f.look_ahead)};
  }
  match_tree_write_fill(tree, f.s, c, count);
  f.same += count;
  f.read += count;
  f.index += count;
  f.s = (f.s + count) & kRingMask;
  f.r = (f.r + count) & kRingMask;
  f.run_last = f.r;
  f.equal = (f.r - 1) & kRingMask;
}

// Up to kLanes consecutive steps with their insertions interleaved, so that
// the processor follows several descents at once; false when fewer than two
// steps can go together. Each insertion works on the tree of its first byte
// only. Done in order, step j removes s + j, writes it and inserts
// r + 1 + j; here all removals and writes come first. That changes nothing
// when no node removed by step j is in the tree of an earlier insertion
// i < j: such a node is the only one whose removal, or whose string's
// change by the later writes (they reach the strings of s + i + 1 .. s + j
// only), the insertion could see. An insertion into the tree of an earlier
// one trails it (match_tree_insert_lanes). A step that finder_step would
// take as a run may be among them: its descent finds what the run rule
// knows, the previous position, and replaces it at once.
bool finder_interleave(MatchFinder& f, size_t upto) {
  // The deepest trees go one descent at a time, by match_tree_insert_deep.
  if (f.holder != kMatchTreeNil || f.equal != kMatchTreeNil || descents_deep(f.depth)) return false;
  MatchTree& tree = *f.tree;
  Lanes together;
  lanes_gather(tree, f.r, f.s, std::min(upto - f.index, f.length - f.read), together);
  const size_t lanes = together.count;
  if (lanes < 2) return false;
  for (size_t j = 0; j < lanes; ++j) finder_advance_s(f);
  for (size_t j = 0; j < lanes; ++j)
    together.result[j] = &f.results[(f.index + 1 + j) % kResultRing];
  const uint32_t levels = match_tree_insert_lanes(tree, together);
  descents_note(f.depth, levels, static_cast<uint32_t>(lanes));
  const MatchResult last = f.results[(f.index + lanes) % kResultRing];
  f.equal = last.length == f.look_ahead ? last.position : kMatchTreeNil;
  f.r = (f.r + lanes) & kRingMask;
  f.index += lanes;
  return true;
}

// finder_step for as long as each insertion follows a full match by one
// (finder_insert) and the input does not turn into a run: a long repeat of
// earlier data, one replacement per byte.
void finder_follow_on(MatchFinder& f, size_t upto) {
  MatchTree& tree = *f.tree;
  uint8_t* window = tree.window;
  const size_t look_ahead = f.look_ahead;
  const size_t end = std::min(f.length, f.read + (upto - f.index));
  while (f.read < end) {
    const uint8_t c = f.in[f.read];
    const uint8_t last = window[(f.s - 1) & kRingMask];
    // The step's removal and write touch neither q + 1 nor q + F.
    const uint16_t follower = match_tree_follower(tree, f.equal, c);
    if (follower == kMatchTreeNil || (c == last && f.same >= look_ahead)) return;
    finder_advance_s(f);
    f.r = (f.r + 1) & kRingMask;
    ++f.index;
    result_at(f, f.index) = match_tree_replace(tree, follower, f.r);
    f.equal = follower;
  }
}

}  // namespace

void finder_run(MatchFinder& f, size_t upto) {
  while (f.index < upto) {
    if (finder_interleave(f, upto)) continue;
    finder_step(f);
    if (f.holder != kMatchTreeNil) {
      finder_run_on(f, upto);
    } else if (f.equal != kMatchTreeNil) {
      finder_follow_on(f, upto);
    }
  }
}

void finder_start(MatchFinder& f, MatchTree& tree, std::span<const uint8_t> input,
                  size_t look_ahead) {
  match_tree_reset(tree, look_ahead);
  f.tree = &tree;
  f.in = input.data();
  f.length = input.size();
  f.look_ahead = look_ahead;
  f.r = static_cast<uint16_t>(kSlzWindowSize - look_ahead);
  f.read = std::min(look_ahead, f.length);
  match_tree_write_copy(tree, f.r, f.in, f.read);
  for (size_t i = 1; i <= look_ahead; ++i) {
    const uint16_t p = static_cast<uint16_t>(f.r - i);
    match_tree_insert(tree, p);
  }
  const MatchResult first = match_tree_insert(tree, f.r);
  result_at(f, 0) = first;
  if (first.length == look_ahead) f.equal = first.position;
}
