// The ordered finder on its own: every input index's match against the
// tree finder's, for both look-aheads, on the shapes the encoder meets.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/bytes.h"
#include "fixtures/slz_fixtures.h"
#include "slz/match_finder.h"
#include "slz/order_finder.h"

namespace {

// Records of `width` bytes holding a value that moves by a step drawn from
// [-spread, spread] each record; little-endian unless `big`.
Bytes stepping(size_t records, size_t width, int64_t spread, uint32_t seed, bool big = false) {
  const Bytes noise = pseudo_random_bytes(records, seed);
  Bytes out;
  // Up to width 4 the start has the record's second-highest bit set: 1 << 14 = 16384 at width 2, 1
  // << 30 at width 4. That leaves room to move either way before the stored bytes wrap.
  uint64_t value = 1u << (8 * std::min<size_t>(width, 4) - 2);
  for (size_t i = 0; i < records; ++i) {
    // Subtracting spread makes the remainder signed: at spread 3, a noise byte of 10 gives 10 % 7
    // - 3 = 0 and one of 7 gives -3. Cast to unsigned, a negative step wraps modulo 2^64, so
    // adding it subtracts.
    value += static_cast<uint64_t>(static_cast<int64_t>(noise[i] % (2 * spread + 1)) - spread);
    for (size_t k = 0; k < width; ++k) {
      const size_t shift = 8 * (big ? width - 1 - k : k);
      // Shifting a 64-bit value by 64 or more is undefined, so a record wider than 8 bytes gets 0
      // there.
      out.push_back(static_cast<uint8_t>(shift < 64 ? value >> shift : 0));
    }
  }
  return out;
}

// Records holding 0x1000, 0x1000 + step and so on, low byte first unless `big`. At width 4 the
// first is 00 10 00 00; the high bytes change seldom, so neighbouring records look much alike.
Bytes counter(size_t records, size_t width, uint64_t step, bool big) {
  Bytes out;
  for (size_t i = 0; i < records; ++i) {
    const uint64_t value = 0x1000 + i * step;
    for (size_t k = 0; k < width; ++k) {
      const size_t shift = 8 * (big ? width - 1 - k : k);
      out.push_back(static_cast<uint8_t>(shift < 64 ? value >> shift : 0));
    }
  }
  return out;
}

// Two sine waves added up as 16-bit samples. The amplitudes sum to at most 12000, which fits
// int16_t, so the cast cannot overflow.
Bytes sound(size_t samples) {
  Bytes out;
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i);
    const auto v = static_cast<int16_t>(9000 * std::sin(t / 23.0) + 3000 * std::sin(t / 5.3));
    put_u16(out, static_cast<uint16_t>(v));
  }
  return out;
}

// Four-byte pixels whose channels move differently: a noisy ramp over 64 pixels (40 to 105), a
// step once per 64 pixels (90 to 121), a jitter (196 to 200) and a constant. No sum passes 255, so
// the casts cut nothing off.
Bytes pixels(size_t count) {
  Bytes out;
  const Bytes noise = pseudo_random_bytes(count, 31);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(static_cast<uint8_t>(40 + (i % 64) + noise[i] % 3));
    out.push_back(static_cast<uint8_t>(90 + (i / 64) % 32));
    out.push_back(static_cast<uint8_t>(200 - noise[i] % 5));
    out.push_back(0xFF);
  }
  return out;
}

// Sorted 16-byte keys sharing long prefixes, with a record number after.
Bytes sorted_keys(size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    put_text(out, "key/");
    // The eight letters are the base-4 digits of i, highest first, so byte order follows i: 6
    // gives aaaaaabc. Keys stay distinct up to 65536 records.
    for (int k = 7; k >= 0; --k) out.push_back(static_cast<uint8_t>('a' + ((i >> (2 * k)) & 3)));
    put_u32(out, static_cast<uint32_t>(i * 7));
  }
  return out;
}

// Three rounds of 2500 random bytes, 5000 zeros and 200 equal bytes make 23100 bytes; the first
// 6000 of them then follow twice more.
Bytes runs_and_repeats() {
  Bytes out;
  for (uint32_t i = 0; i < 3; ++i) {
    put_bytes(out, pseudo_random_bytes(2500, 20 + i));
    out.insert(out.end(), 5000, 0x00);
    out.insert(out.end(), 200, static_cast<uint8_t>(0x80 + i));
  }
  // Copied out first, since appending to `out` may reallocate it and invalidate iterators into it.
  const Bytes once(out.begin(), out.begin() + 6000);
  put_bytes(out, once);
  put_bytes(out, once);
  return out;
}

// The remainder leaves the values 0 to kinds - 1, so strings often agree for several bytes before
// they differ. `kinds` must not be 0.
Bytes few_bytes(size_t count, uint8_t kinds, uint32_t seed) {
  Bytes out = pseudo_random_bytes(count, seed);
  for (auto& b : out) b = static_cast<uint8_t>(b % kinds);
  return out;
}

std::vector<std::pair<std::string, Bytes>> inputs() {
  std::vector<std::pair<std::string, Bytes>> c;
  c.push_back({"one-byte", Bytes{0x41}});
  c.push_back({"two-bytes", Bytes{0x00, 0x00}});
  c.push_back({"look-ahead-long", bytes_of("abcdefghijklmnopq")});
  c.push_back({"look-ahead-and-one", bytes_of("abababababababababa")});
  c.push_back({"sound", sound(12000)});
  c.push_back({"pixels", pixels(6000)});
  c.push_back({"small-steps-16", stepping(12000, 2, 3, 5)});
  c.push_back({"small-steps-32", stepping(6000, 4, 40, 6)});
  c.push_back({"wide-steps-32", stepping(6000, 4, 900, 7)});
  c.push_back({"counter-16", counter(12000, 2, 1, false)});
  c.push_back({"counter-32-by-32", counter(6000, 4, 32, false)});
  c.push_back({"counter-le32", counter(6000, 4, 3, false)});
  c.push_back({"counter-be64", counter(3000, 8, 5, true)});
  c.push_back({"sorted-keys", sorted_keys(1500)});
  c.push_back({"text", slz_sample_text(30000, 9)});
  c.push_back({"mixed", slz_sample_mixed(30000, 10)});
  c.push_back({"words", slz_sample_words(20000, 12)});
  c.push_back({"random", pseudo_random_bytes(20000, 13)});
  c.push_back({"five-kinds", few_bytes(30000, 5, 11)});
  c.push_back({"two-kinds", few_bytes(20000, 2, 14)});
  c.push_back({"all-equal", Bytes(20000, 0x00)});
  c.push_back({"all-ff", Bytes(9000, 0xFF)});
  c.push_back({"runs-and-repeats", runs_and_repeats()});
  return c;
}

// The tree finder's matches for every index, as the encoder asks for them.
std::vector<MatchResult> tree_matches(const Bytes& input, size_t look_ahead) {
  auto tree = std::make_unique<MatchTree>();
  auto f = std::make_unique<MatchFinder>();
  finder_start(*f, *tree, input, look_ahead);
  std::vector<MatchResult> out(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // The finder works ahead in chunks: once i passes the last index done, it runs on to i +
    // kFinderChunk or the last input index, whichever is smaller. Each match is read before the
    // next run, and index 0 is read straight after the start.
    if (i > f->index) finder_run(*f, std::min(i + kFinderChunk, input.size() - 1));
    out[i] = finder_match(*f, i);
  }
  return out;
}

// Every length is the tree's; every position is too where the token choice
// reads it (length 3 on), and 0 below.
TEST(SlzOrderFinder, EveryMatchIsTheTreeFindersOne) {
  auto f = std::make_unique<OrderFinder>();
  for (const auto& [name, input] : inputs()) {
    for (const size_t look_ahead : {kSlzLookAhead, kSlzLookAheadRuns}) {
      SCOPED_TRACE(name + " F=" + std::to_string(look_ahead));
      const std::vector<MatchResult> expected = tree_matches(input, look_ahead);
      // One finder over all inputs: a start leaves nothing of the last one.
      order_finder_start(*f, input, look_ahead);
      size_t wrong = 0;
      for (size_t i = 0; i < input.size(); ++i) {
        if (i > f->index) order_finder_run(*f, std::min(i + kFinderChunk, input.size() - 1));
        const MatchResult got = order_finder_match(*f, i);
        const MatchResult want = expected[i];
        const uint16_t want_position = want.length >= kSlzShortestMatch ? want.position : 0;
        if (got.length != want.length || got.position != want_position) {
          // Five mismatches per input and look-ahead are spelled out and the rest are counted, so
          // a broken finder does not flood the log.
          if (++wrong <= 5) {
            ADD_FAILURE() << "index " << i << ": " << got.position << "/" << got.length
                          << " instead of " << want_position << "/" << want.length;
          }
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

// The ordered finder taking over from the tree finder at an index: from
// there on every match is still the tree finder's, whatever the trees'
// shape, also where a run's moves were put off at that point.
TEST(SlzOrderFinder, TakingOverFromTheTreeFinderKeepsEveryMatch) {
  // The last of the 16000 counter bytes hold 8095, stored as 9F 1F 00 00, so the zeros begin at
  // 15998. Hand-overs at 16003 and 19000 therefore land inside the run.
  Bytes run_at_hand_over = counter(4000, 4, 1, false);
  run_at_hand_over.insert(run_at_hand_over.end(), 6000, 0x00);
  put_bytes(run_at_hand_over, slz_sample_text(8000, 15));
  const std::pair<std::string, Bytes> cases[] = {
      {"counter-le32", counter(6000, 4, 3, false)},
      {"text", slz_sample_text(30000, 9)},
      {"sound", sound(12000)},
      {"runs-and-repeats", runs_and_repeats()},
      {"counter-then-run", run_at_hand_over},
  };
  for (const auto& [name, input] : cases) {
    for (const size_t look_ahead : {kSlzLookAhead, kSlzLookAheadRuns}) {
      const std::vector<MatchResult> expected = tree_matches(input, look_ahead);
      for (const size_t at : {size_t{1}, size_t{777}, size_t{16003}, size_t{19000}}) {
        if (at + 1 >= input.size()) continue;
        SCOPED_TRACE(name + " F=" + std::to_string(look_ahead) + " at " + std::to_string(at));
        auto tree = std::make_unique<MatchTree>();
        auto from = std::make_unique<MatchFinder>();
        finder_start(*from, *tree, input, look_ahead);
        // Stops the tree finder at exactly `at`, so the ordered finder has to pick up from a
        // half-done input.
        finder_run(*from, at);
        auto f = std::make_unique<OrderFinder>();
        order_finder_take_over(*f, *from);
        ASSERT_EQ(f->index, at);
        size_t wrong = 0;
        // Starts one past `at`, whose match the tree finder had already made. That first i lies
        // beyond f->index, so the ordered finder runs at once.
        for (size_t i = at + 1; i < input.size(); ++i) {
          if (i > f->index) order_finder_run(*f, std::min(i + kFinderChunk, input.size() - 1));
          const MatchResult got = order_finder_match(*f, i);
          const uint16_t want_position =
              expected[i].length >= kSlzShortestMatch ? expected[i].position : 0;
          // The bool adds 1 per index, even where length and position both differ.
          wrong += got.length != expected[i].length || got.position != want_position;
        }
        EXPECT_EQ(wrong, 0u);
      }
    }
  }
}

// The encoder's choice: deep trees after the probe go to the ordered
// finder, shallow ones stay, and the matches are the tree finder's either
// way.
TEST(SlzOrderFinder, TheChoiceFollowsTheTreesDepthAndKeepsEveryMatch) {
  struct Case {
    const char* name;
    Bytes input;
    bool ordered;
  };
  const Case cases[] = {
      {"counter-16", counter(30000, 2, 1, false), true},
      {"sorted-keys", sorted_keys(4000), true},
      {"text", slz_sample_text(60000, 9), false},
      {"sound", sound(30000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A shorter input could end before the choice is made, and the checks on `decided` and
    // `ordered` would then test nothing.
    ASSERT_GT(c.input.size(), kOrderProbe + 1);
    const std::vector<MatchResult> expected = tree_matches(c.input, kSlzLookAhead);
    ChosenFinder chosen;
    chosen_finder_start(chosen, c.input, kSlzLookAhead);
    size_t wrong = 0;
    for (size_t i = 0; i < c.input.size(); ++i) {
      // No run call is needed here: the chosen finder is asked for the indices in ascending order
      // and does its own running and handing over.
      const MatchResult got = chosen_finder_match(chosen, i);
      // Read after the match call, so a hand-over during that call already counts. Until then
      // positions are compared at every length; afterwards those below kSlzShortestMatch are left
      // out, because the ordered finder gives 0 there.
      const bool exact = !chosen.ordered || expected[i].length >= kSlzShortestMatch;
      wrong += got.length != expected[i].length || (exact && got.position != expected[i].position);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(chosen.decided);
    EXPECT_EQ(chosen.ordered, c.ordered);
  }
}

}  // namespace
