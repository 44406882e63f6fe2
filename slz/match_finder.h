// The one-thread finder: every insertion and removal of an encoding, run
// ahead of the token choice, with the shortcuts that skip descents whose
// result is known (runs, long repeats) and several descents taken
// together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "slz/match_tree.h"

// The token choice asks for matches this many input indices at a time; the
// finder keeps them in a ring of kResultRing, a power of two above it.
constexpr size_t kFinderChunk = 512;
constexpr size_t kResultRing = 1024;

// The tree's side of the encoder. Which positions enter and leave the tree,
// and when, does not depend on the tokens chosen: every step removes s,
// reads the next input byte (while there is one), advances r and s and
// inserts r (while the look-ahead is not empty), and the steps are the same
// whether they belong to a literal, a match or a run. So the finder runs
// ahead of the token choice and keeps the match of every input index; the
// token choice reads the input itself, never the window the finder has
// moved on.
struct MatchFinder {
  MatchTree* tree = nullptr;
  const uint8_t* in = nullptr;
  size_t length = 0;
  size_t look_ahead = 0;
  uint16_t r = 0;
  uint16_t s = 0;
  size_t read = 0;   // input bytes read into the window
  size_t index = 0;  // input index of the byte at r; matches are known up to it
  // How many equal bytes the window holds up to s - 1, counted over the
  // bytes written since the start (a count that is too low only costs time).
  size_t same = 0;
  // Inside a run of equal bytes the tree's node for the run moves on by one
  // position per step (see finder_step). The moves are put off: `holder` is
  // the position that stands in the tree for `run_last`, NIL when none is
  // put off.
  uint16_t holder = kMatchTreeNil;
  uint16_t run_last = 0;
  // The node that the last insertion matched in all F bytes, NIL when it
  // did not (see finder_insert).
  uint16_t equal = kMatchTreeNil;
  DescentDepth depth;
  MatchResult results[kResultRing];
};

// The finder's start: the prefill's last F positions go in, r - 1 first,
// then r, the first input byte's.
void finder_start(MatchFinder& f, MatchTree& tree, std::span<const uint8_t> input,
                  size_t look_ahead);

// Makes the matches known up to input index `upto` (< length).
void finder_run(MatchFinder& f, size_t upto);

// The match of input index `index`, known once finder_run has reached it and
// until kResultRing more are made.
inline MatchResult finder_match(const MatchFinder& f, size_t index) {
  return f.results[index % kResultRing];
}
