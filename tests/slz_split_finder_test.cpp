// The split finder on its own: every input index's match against the plain
// order of steps, whatever worker owns which first byte, and how the first
// bytes are shared out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "fixtures/bytes.h"
#include "fixtures/slz_fixtures.h"
#include "slz/match_tree.h"
#include "slz/split_finder.h"

namespace {

// The match of every input index, one step after the other as the plain
// coder takes them: remove s, write the next byte there, move on, insert r.
std::vector<MatchResult> stepwise_matches(const Bytes& input, size_t look_ahead) {
  auto tree = std::make_unique<MatchTree>();
  match_tree_reset(*tree, look_ahead);
  const size_t n = input.size();
  size_t r = kSlzWindowSize - look_ahead, s = 0, read = 0;
  for (; read < std::min(n, look_ahead); ++read) match_tree_write(*tree, r + read, input[read]);
  for (size_t i = 1; i <= look_ahead; ++i) match_tree_insert(*tree, static_cast<uint16_t>(r - i));
  std::vector<MatchResult> matches(n);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      match_tree_remove(*tree, static_cast<uint16_t>(s));
      if (read < n) match_tree_write(*tree, s, input[read++]);
      s = (s + 1) & kSlzWindowMask;
      r = (r + 1) & kSlzWindowMask;
    }
    matches[i] = match_tree_insert(*tree, static_cast<uint16_t>(r));
  }
  return matches;
}

struct ShareOut {
  const char* name;
  size_t workers;
  uint8_t (*owner)(uint8_t c);
};

const ShareOut kShareOuts[] = {
    {"seven-round", 7, [](uint8_t c) { return static_cast<uint8_t>(c % 7); }},
    // The busiest trees of the inputs below alone, all else on another.
    {"blank-alone", 2, [](uint8_t c) { return static_cast<uint8_t>(c == ' ' || c == 0 ? 0 : 1); }},
    {"forty", 40, [](uint8_t c) { return static_cast<uint8_t>(c % 40); }},
    {"high-bits", 3, [](uint8_t c) { return static_cast<uint8_t>(c >> 7 ? 2 : c >> 6); }},
};

std::vector<std::pair<std::string, Bytes>> split_inputs() {
  std::vector<std::pair<std::string, Bytes>> c;
  c.push_back({"text", slz_sample_text(40000, 9)});
  c.push_back({"mixed", slz_sample_mixed(30000, 10)});
  Bytes few = pseudo_random_bytes(30000, 11);
  for (auto& b : few) b = static_cast<uint8_t>(b % 5);
  c.push_back({"five-bytes", few});
  // Runs longer than the window between data, and a long repeat: the
  // workers' steps skip far and their follower shortcuts run long.
  Bytes runs;
  for (uint32_t i = 0; i < 3; ++i) {
    put_bytes(runs, pseudo_random_bytes(2500, 20 + i));
    runs.insert(runs.end(), 5000, 0x00);
    runs.insert(runs.end(), 200, static_cast<uint8_t>(0x80 + i));
  }
  const Bytes once(runs.begin(), runs.begin() + 3000);
  put_bytes(runs, once);
  c.push_back({"runs-and-repeat", runs});
  return c;
}

// Each worker's trees are the plain coder's trees of its first bytes, so
// every match is the stepwise one: for share-outs with one tree dominant,
// with more workers than some inputs have bytes, and with blocks that
// matches, runs and lanes cross.
TEST(SlzSplitFinder, EveryMatchIsTheStepwiseOne) {
  for (const auto& [name, input] : split_inputs()) {
    for (size_t look_ahead : {kSlzLookAhead, kSlzLookAhead - 1}) {
      const std::vector<MatchResult> want = stepwise_matches(input, look_ahead);
      for (const ShareOut& share : kShareOuts) {
        for (size_t block : {size_t{64}, size_t{4096}}) {
          SCOPED_TRACE(name + " F " + std::to_string(look_ahead) + " " + share.name + " block " +
                       std::to_string(block));
          uint8_t owner[256];
          for (size_t c = 0; c < 256; ++c) owner[c] = share.owner(static_cast<uint8_t>(c));
          SplitFinder split;
          ASSERT_TRUE(split_finder_start(split, input, look_ahead, owner, share.workers, block));
          for (size_t i = 0; i < input.size(); ++i) {
            const MatchResult m = split_finder_match(split, i);
            ASSERT_EQ(m.length, want[i].length) << "index " << i;
            ASSERT_EQ(m.position, want[i].position) << "index " << i;
          }
        }
      }
    }
  }
}

struct ShareCase {
  const char* name;
  Bytes input;
  size_t threads;
  size_t workers;  // what split_share_bytes returns
};

Bytes with_dominant(size_t n, uint8_t dominant, unsigned per_ten, uint32_t seed) {
  Bytes b = pseudo_random_bytes(n, seed);
  uint32_t x = seed;
  for (auto& c : b) {
    x = x * 1103515245 + 12345;
    if ((x >> 16) % 10 < per_ten) c = dominant;
  }
  return b;
}

// As many workers as pay: all of them where the bytes are even, two where
// one byte's tree outweighs all others (more would only share the rest out
// thinner), none to spare where one byte is nearly everything.
TEST(SlzSplitFinder, SharesOutToTheWorkersThatPay) {
  Bytes halves = pseudo_random_bytes(50000, 5);
  for (auto& c : halves) c = c & 1 ? 'a' : 'b';
  const ShareCase cases[] = {
      {"even", pseudo_random_bytes(200000, 3), 8, 8},
      {"even-three", pseudo_random_bytes(200000, 4), 3, 3},
      {"two-halves", halves, 8, 2},
      {"one-half", with_dominant(100000, 0x20, 5, 6), 8, 2},
      {"nine-tenths", with_dominant(100000, 0x00, 9, 7), 8, 1},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t owner[256];
    const size_t workers = split_share_bytes(c.input, c.threads, owner);
    EXPECT_EQ(workers, c.workers);
    std::vector<size_t> bytes_of(workers, 0);
    for (uint8_t b : c.input) {
      ASSERT_LT(owner[b], workers);
      ++bytes_of[owner[b]];
    }
    for (size_t k = 0; k < workers; ++k) EXPECT_GT(bytes_of[k], 0u) << "worker " << k;
  }
}

}  // namespace
