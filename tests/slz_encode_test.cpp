// The encoder: exact token data for known inputs, round trips, the type
// rules and the capacity contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <thread>

#include "common/bytes.h"
#include "fixtures/slz_fixtures.h"
#include "slz/match_tree.h"
#include "slz/slz.h"
#include "slz/split_finder.h"

namespace {

Bytes repeat(const Bytes& part, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) put_bytes(out, part);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) put_bytes(out, p);
  return out;
}

Bytes filled(size_t count, uint8_t value) { return Bytes(count, value); }

// Token data only, through slz_build_stream so the header is checked too.
Bytes token_data(int type, const Bytes& input) {
  Bytes stream;
  EXPECT_TRUE(slz_build_stream(input, type, stream));
  EXPECT_GE(stream.size(), kSlzHeaderSize);
  if (stream.size() < kSlzHeaderSize) return {};
  EXPECT_EQ(stream[0], static_cast<uint8_t>(type));
  EXPECT_EQ(load_u32le(stream.data() + 1), stream.size() - kSlzHeaderSize);
  EXPECT_EQ(load_u32le(stream.data() + 5), input.size());
  return Bytes(stream.begin() + kSlzHeaderSize, stream.end());
}

Bytes decode_all(const Bytes& stream, SlzStatus expected = SlzStatus::Ok) {
  SlzDecoded d = slz_decompress(stream);
  EXPECT_EQ(d.status, expected);
  return d.data;
}

const Bytes kTwentyOthers =
    hex_bytes("30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 67 68 69 6A");

struct KnownAnswer {
  const char* name;
  int type;
  Bytes input;
  Bytes tokens;
};

const KnownAnswer kKnownAnswers[] = {
    {"Empty1", 1, {}, {}},
    {"Empty3", 3, {}, {}},
    {"FortyA1", 1, filled(40, 0x41), hex_bytes("11 41 EE FF 00 0E 04 00 41")},
    {"FortyA2", 2, filled(40, 0x41), hex_bytes("11 41 EE FF 00 0E 04 00 41")},
    {"FortyA3", 3, filled(40, 0x41), hex_bytes("02 14 0F 41 41")},
    {"FiveZeros1", 1, filled(5, 0), hex_bytes("02 DC F1 00")},
    {"FiveZeros3", 3, filled(5, 0), hex_bytes("00 DE F2")},
    {"NineteenQ3", 3, concat({filled(19, 0x51), {0x57}}), hex_bytes("06 51 FF 51 57")},
    {"Abc1", 1, repeat(bytes_of("abc"), 4), hex_bytes("17 61 62 63 EE F5 63")},
    {"Abc3", 3, repeat(bytes_of("abc"), 4), hex_bytes("17 61 62 63 EF F5 63")},
    {"EightLetters1", 1, repeat(bytes_of("ABCDEFGH"), 3),
     hex_bytes("FF 41 42 43 44 45 46 47 48 02 EE FC 48")},
    {"NoMatch1", 1, hex_bytes("00 01 02 03 04 05 06 07"), hex_bytes("FF 00 01 02 03 04 05 06 07")},
    {"NoMatch2", 2, hex_bytes("00 01 02 03 04 05 06 07"), hex_bytes("FF 00 01 02 03 04 05 06 07")},
    {"NoMatch3", 3, hex_bytes("00 01 02 03 04 05 06 07"), hex_bytes("FF 00 01 02 03 04 05 06 07")},
    // The final match of 6 is shortened to 5 and then loses to the run of 5.
    {"RunBeatsShortenedMatch3", 3,
     concat({hex_bytes("41 41 41 41 41 42"), kTwentyOthers, hex_bytes("41 41 41 41 41 42")}),
     hex_bytes("FE 41 2F 42 30 31 32 33 34 35 FF 36 37 38 39 61 62 63 64 "
               "BF 65 66 67 68 69 6A 41 2F 42")},
    // The final run of 7 is shortened to 6 and loses to the match of 7.
    {"MatchBeatsShortenedRun3", 3, concat({filled(7, 0x51), kTwentyOthers, filled(7, 0x51)}),
     hex_bytes("FE 51 4F 30 31 32 33 34 35 36 FF 37 38 39 61 62 63 64 65 "
               "1F 66 67 68 69 6A EF F4")},
};

class KnownAnswerTest : public testing::TestWithParam<KnownAnswer> {};

TEST_P(KnownAnswerTest, EncodesExactly) {
  const KnownAnswer& k = GetParam();
  EXPECT_EQ(to_hex(token_data(k.type, k.input)), to_hex(k.tokens));
}

TEST_P(KnownAnswerTest, DecodesBack) {
  const KnownAnswer& k = GetParam();
  const Bytes stream =
      slz_raw_stream(static_cast<uint8_t>(k.type), static_cast<uint32_t>(k.tokens.size()),
                     static_cast<uint32_t>(k.input.size()), k.tokens);
  EXPECT_EQ(to_hex(decode_all(stream)), to_hex(k.input));
}

INSTANTIATE_TEST_SUITE_P(Slz, KnownAnswerTest, testing::ValuesIn(kKnownAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SlzEncode, EmptyInputGivesHeaderAlone) {
  for (int type : {0, 1, 2, 3, 7}) {
    Bytes stream;
    ASSERT_TRUE(slz_build_stream({}, type, stream));
    EXPECT_EQ(to_hex(stream), to_hex(slz_raw_stream(static_cast<uint8_t>(type), 0, 0, {})))
        << "type " << type;
  }
}

TEST(SlzEncode, TypeZeroStoresTheBytes) {
  const Bytes input = slz_sample_text(1000);
  Bytes stream;
  ASSERT_TRUE(slz_build_stream(input, 0, stream));
  EXPECT_EQ(stream, slz_raw_stream(0, 1000, 1000, input));
}

TEST(SlzEncode, LongRunInTheMiddleIsCutAt274) {
  // Enough text behind the run that the end's shortening does not reach it.
  const Bytes input = concat({bytes_of("head"), filled(275, 'x'), slz_sample_text(400)});
  const auto tokens = slz_walk_tokens(token_data(3, input), true);
  ASSERT_TRUE(tokens);
  size_t i = 0;
  while (i < tokens->size() && (*tokens)[i].kind != SlzToken::Run) ++i;
  ASSERT_LT(i + 1, tokens->size());
  EXPECT_EQ((*tokens)[i].length, 274u);
  EXPECT_EQ((*tokens)[i].value, 'x');
  EXPECT_EQ((*tokens)[i + 1].kind, SlzToken::Literal);
  EXPECT_EQ((*tokens)[i + 1].value, 'x');
  // The long run's bytes are FF 0F 'x'.
  const Bytes data = token_data(3, input);
  const Bytes long_run = {0xFF, 0x0F, 'x'};
  EXPECT_NE(std::search(data.begin(), data.end(), long_run.begin(), long_run.end()), data.end());
}

// Inputs for the round trips; each crosses some edge of the coder.
struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> round_trip_samples() {
  std::vector<Sample> s = {
      {"Empty", {}},
      {"OneByte", {0x41}},
      {"TwoBytes", {0x00, 0x00}},
      {"ThreeZeros", filled(3, 0)},
      {"ThreeLetters", bytes_of("abc")},
      {"AllByteValues", {}},
      {"Run275InMiddle", concat({bytes_of("start"), filled(275, 0x7E), bytes_of("end")})},
      {"Run275AtEnd", concat({bytes_of("start"), filled(275, 0x7E)})},
      {"Run1000Zeros", filled(1000, 0)},
      {"RunsOfEveryLength", {}},
      {"RepeatedPhrases", slz_sample_text(20000)},
      {"Runs", slz_sample_runs(20000)},
      {"Words", slz_sample_words(20000)},
      {"Random", pseudo_random_bytes(5000, 7)},
      {"CrossesWindowManyTimes", slz_sample_mixed(300 * 1024)},
  };
  for (int v = 0; v < 256; ++v) s[5].data.push_back(static_cast<uint8_t>(v));
  for (size_t len = 1; len <= 300; ++len)
    put_bytes(s[9].data, filled(len, static_cast<uint8_t>(len)));
  // Literals only: the token count equals the size, so these sit on both
  // sides of 8-token group boundaries.
  for (size_t n : {7, 8, 9, 15, 16, 17, 63, 64, 65}) {
    s.push_back({nullptr, pseudo_random_bytes(n, static_cast<uint32_t>(n))});
  }
  // Matches of varying length before the end, for the shortening rule.
  for (size_t n : {17, 18, 19, 33, 34, 35, 36, 37}) s.push_back({nullptr, slz_sample_text(n, 9)});
  return s;
}

std::string sample_name(const Sample& s, size_t index) {
  return s.name ? s.name : "Sized" + std::to_string(s.data.size()) + "_" + std::to_string(index);
}

class RoundTripTest : public testing::TestWithParam<int> {};

TEST_P(RoundTripTest, DecodesToTheInput) {
  const int type = GetParam();
  const std::vector<Sample> samples = round_trip_samples();
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    SCOPED_TRACE(sample_name(s, i));
    Bytes stream;
    ASSERT_TRUE(slz_build_stream(s.data, type, stream));
    EXPECT_LE(stream.size() - kSlzHeaderSize, slz_compress_bound(s.data.size()));
    SlzDecoded d = slz_decompress(stream);
    EXPECT_EQ(d.status, SlzStatus::Ok);
    EXPECT_TRUE(d.data == s.data);
  }
}

INSTANTIATE_TEST_SUITE_P(Slz, RoundTripTest, testing::Values(1, 2, 3, 4, 200, 255),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

TEST(SlzEncode, TypesOneAndTwoGiveIdenticalTokens) {
  for (const Sample& s : round_trip_samples()) {
    EXPECT_TRUE(token_data(1, s.data) == token_data(2, s.data)) << s.data.size() << " bytes";
  }
}

TEST(SlzEncode, TypesAboveThreeGiveTypeOneTokens) {
  const Bytes input = slz_sample_mixed(30000);
  const Bytes type1 = token_data(1, input);
  for (int type : {4, 17, 200, 255}) EXPECT_TRUE(token_data(type, input) == type1) << type;
}

TEST(SlzEncode, TypeIsTakenFromItsLowByte) {
  // 259 is stored as type 3 and must carry type-3 token data.
  const Bytes input = slz_sample_runs(5000);
  Bytes stream;
  ASSERT_TRUE(slz_build_stream(input, 259, stream));
  EXPECT_EQ(stream[0], 3);
  EXPECT_EQ(to_hex(Bytes(stream.begin() + kSlzHeaderSize, stream.end())),
            to_hex(token_data(3, input)));
  EXPECT_TRUE(decode_all(stream) == input);
}

TEST(SlzEncode, TypeThreeMatchesNeverEndInNibbleF) {
  size_t runs = 0;
  for (const Sample& s : round_trip_samples()) {
    const auto tokens = slz_walk_tokens(token_data(3, s.data), true);
    ASSERT_TRUE(tokens);
    for (const SlzToken& t : *tokens) {
      if (t.kind == SlzToken::Match) {
        EXPECT_NE(t.second_byte & 0x0F, 0x0F);
        EXPECT_LE(t.length, 17u);
      }
      if (t.kind == SlzToken::Run) ++runs;
    }
  }
  EXPECT_GT(runs, 100u);
}

TEST(SlzEncode, TypeOneMatchesReachEighteen) {
  const auto tokens = slz_walk_tokens(token_data(1, slz_sample_runs(20000)), false);
  ASSERT_TRUE(tokens);
  size_t longest = 0;
  for (const SlzToken& t : *tokens) {
    EXPECT_NE(t.kind, SlzToken::Run);
    if (t.kind == SlzToken::Match) longest = std::max(longest, t.length);
  }
  EXPECT_EQ(longest, 18u);
}

// Incompressible input needs the full bound: one flag byte per eight
// literals, one more than 9n/8 when n is not a multiple of 8.
TEST(SlzEncode, LiteralsOnlyFillTheBound) {
  for (size_t n : {1, 3, 9, 1001, 4099}) {
    const Bytes input = n == 3 ? filled(3, 0) : pseudo_random_bytes(n, 5);
    EXPECT_EQ(token_data(1, input).size(), slz_compress_bound(n)) << n;
    EXPECT_GT(slz_compress_bound(n), 9 * n / 8);
  }
}

TEST(SlzEncode, TooSmallCapacityGivesNothingAndStaysInside) {
  for (const Bytes& input : {pseudo_random_bytes(1001, 3), slz_sample_text(5000)}) {
    const Bytes full = token_data(3, input);
    for (size_t capacity : {size_t{0}, size_t{1}, full.size() / 2, full.size() - 1, full.size()}) {
      Bytes out(capacity + 64, 0xCC);
      const std::optional<size_t> written = slz_compress(input, 3, out.data(), capacity);
      if (capacity < full.size()) {
        EXPECT_FALSE(written) << capacity;
      } else {
        ASSERT_TRUE(written);
        EXPECT_TRUE(Bytes(out.begin(), out.begin() + *written) == full);
      }
      for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << "wrote at " << i;
    }
  }
}

// The count an observer reads: the same tokens with it as without, the
// input length at the end, and part of it (stored on the way) when the
// output runs out half-way; on one thread and split over several.
TEST(SlzEncode, ProgressCountsTheBytesEncoded) {
  const Bytes input = slz_sample_text(300000, 4);
  for (const int type : {1, 3}) {
    const Bytes full = token_data(type, input);
    for (const unsigned threads : {1u, 4u}) {
      for (const size_t capacity : {full.size(), full.size() / 2}) {
        std::atomic<uint64_t> encoded{0};
        Bytes out(capacity);
        const std::optional<size_t> written =
            slz_compress_split(input, type, out.data(), capacity, threads, 4096, &encoded);
        const uint64_t seen = encoded.load();
        if (capacity == full.size()) {
          ASSERT_TRUE(written) << type << " " << threads;
          EXPECT_TRUE(Bytes(out.begin(), out.begin() + *written) == full) << type << " " << threads;
          EXPECT_EQ(seen, input.size()) << type << " " << threads;
        } else {
          EXPECT_FALSE(written);
          EXPECT_GE(seen, uint64_t{64} << 10) << type << " " << threads;
          EXPECT_LT(seen, input.size()) << type << " " << threads;
        }
      }
    }
  }
  std::atomic<uint64_t> stored{0};
  std::vector<uint8_t> stream;
  ASSERT_TRUE(slz_build_stream(input, 0, stream, 1, &stored));
  EXPECT_EQ(stored.load(), input.size());
}

// The match tree is state of one call: encodings on several threads at once
// give what they give alone.
TEST(SlzEncode, ConcurrentCallsDoNotShareState) {
  std::vector<Bytes> inputs;
  std::vector<Bytes> alone;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    inputs.push_back(slz_sample_mixed(100000, seed));
    alone.push_back(token_data(static_cast<int>(seed % 3) + 1, inputs.back()));
  }
  std::vector<Bytes> together(inputs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < inputs.size(); ++i) {
    threads.emplace_back([&, i] {
      Bytes out(slz_compress_bound(inputs[i].size()));
      const auto n =
          slz_compress(inputs[i], static_cast<int>((i + 1) % 3) + 1, out.data(), out.size());
      if (n) together[i].assign(out.begin(), out.begin() + *n);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_TRUE(together[i] == alone[i]) << i;
}

// The tree keeps the first node that reaches a length and hands a node
// equal in all F bytes over to the new position.
TEST(SlzMatchTree, FirstLongestWinsAndFullMatchReplaces) {
  auto tree = std::make_unique<MatchTree>();
  match_tree_reset(*tree, kSlzLookAhead);
  // Prefill groups 0x41 and 0x42 start at 520 and 528; 4000 holds zeros.
  MatchResult m = match_tree_insert(*tree, 520);
  EXPECT_EQ(m.length, 0);
  m = match_tree_insert(*tree, 522);  // 41 00 41 00 41 00 42 ...
  EXPECT_EQ(m.position, 520);
  EXPECT_EQ(m.length, 6);  // 41 00 41 00 41 00, then 42 against 41
  // 4000 and 4001 both hold 18 zeros: the second replaces the first.
  match_tree_insert(*tree, 4000);
  m = match_tree_insert(*tree, 4001);
  EXPECT_EQ(m.position, 4000);
  EXPECT_EQ(m.length, kSlzLookAhead);
  EXPECT_EQ(tree->parent[4000], kMatchTreeNil);
  EXPECT_NE(tree->parent[4001], kMatchTreeNil);
  match_tree_remove(*tree, 4001);
  EXPECT_EQ(tree->parent[4001], kMatchTreeNil);
  m = match_tree_insert(*tree, 4002);
  EXPECT_EQ(m.length, 0);  // the zero tree is empty again
  // Removing a position that is not in the tree changes nothing.
  match_tree_remove(*tree, 4000);
  // 524 shares 4 bytes with both 520 and 522; 520 was met first.
  m = match_tree_insert(*tree, 524);
  EXPECT_EQ(m.position, 520);
  EXPECT_EQ(m.length, 4);
}

// Window contents whose trees grow deep, and others, for the deep descent.
struct DeepTreeCase {
  const char* name;
  Bytes input;
};

void PrintTo(const DeepTreeCase& c, std::ostream* os) { *os << c.name; }

std::vector<DeepTreeCase> deep_tree_cases() {
  Bytes le32, offsets, be64, keys, records, runs;
  for (uint32_t i = 0; i < 6000; ++i) {
    for (int k = 0; k < 4; ++k) le32.push_back(static_cast<uint8_t>(i >> (8 * k)));
    for (int k = 0; k < 4; ++k) offsets.push_back(static_cast<uint8_t>((i * 64) >> (8 * k)));
  }
  for (uint32_t i = 0; i < 3000; ++i) {
    for (int k = 7; k >= 0; --k) be64.push_back(static_cast<uint8_t>(k < 4 ? i >> (8 * k) : 0));
  }
  // Sorted keys, some repeated: neighbours share more than 8 bytes.
  uint32_t key = 0;
  for (uint32_t i = 0; i < 12000; ++i) {
    key += (i * 2654435761u >> 29) == 0 ? 1 : 0;
    keys.push_back(static_cast<uint8_t>(key));
    keys.push_back(static_cast<uint8_t>(key >> 8));
  }
  uint32_t offset = 0x800;
  for (uint32_t i = 0; i < 1500; ++i) {
    const uint32_t size = 0x200 + i / 4 + (i * 40503u >> 10) % 64;
    for (uint32_t word : {offset, size, offset + size, 0u}) {
      for (int k = 0; k < 4; ++k) records.push_back(static_cast<uint8_t>(word >> (8 * k)));
    }
    offset += (size + 15) & ~15u;
  }
  // Runs give full matches, which replace a node on the way down.
  for (uint32_t i = 0; i < 8; ++i) {
    runs.insert(runs.end(), 700 + 300 * i, static_cast<uint8_t>(i % 3));
    for (uint32_t k = 0; k < 200; ++k) runs.push_back(static_cast<uint8_t>(k * 7 % 5));
  }
  return {{"le32-counter", le32},  {"offsets-step64", offsets}, {"be64-counter", be64},
          {"sorted-keys16", keys}, {"records16", records},      {"runs", runs}};
}

// Two empty trees whose windows hold the first `look_ahead` bytes of
// `input` from the first coding position on, which is returned.
size_t start_trees(MatchTree& a, MatchTree& b, const Bytes& input, size_t look_ahead) {
  match_tree_reset(a, look_ahead);
  match_tree_reset(b, look_ahead);
  const size_t r = kSlzWindowSize - look_ahead;
  for (size_t i = 0; i < look_ahead; ++i) {
    match_tree_write(a, r + i, input[i]);
    match_tree_write(b, r + i, input[i]);
  }
  return r;
}

// Whether two trees link their nodes alike. NIL's parent is left aside:
// it is written in whatever order removals come, and never read.
::testing::AssertionResult same_links(const MatchTree& a, const MatchTree& b) {
  if (std::memcmp(a.child, b.child, sizeof a.child) != 0) {
    return ::testing::AssertionFailure() << "children differ";
  }
  for (size_t q = 0; q < kMatchTreeNodes; ++q) {
    if (q != kMatchTreeNil && a.parent[q] != b.parent[q]) {
      return ::testing::AssertionFailure() << "parents of " << q << " differ";
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether every live spine holds its tree's root's child and the larger
// children after it, in order, and only those positions are marked as on a
// spine, each at its place.
::testing::AssertionResult spines_hold(const MatchTree& tree) {
  size_t marked = 0;
  size_t live = 0;
  for (size_t slot = 0; slot < kSpineSlots; ++slot) {
    const Spine& spine = tree.spine[slot];
    if (spine.count == 0) continue;
    ++live;
    if (tree.spine_of[spine.tree] != slot + 1) {
      return ::testing::AssertionFailure() << "spine " << slot << " is not its tree's";
    }
    uint32_t k = 0;
    for (uint16_t p = tree.child[2 * (kMatchTreeRoots + spine.tree) + 1]; p != kMatchTreeNil;
         p = tree.child[2 * p + 1], ++k) {
      const uint32_t at = (spine.head + k) & kSlzWindowMask;
      if (k >= spine.count || spine.node[at] != p || tree.on_spine[p] != slot + 1 ||
          tree.spine_at[p] != at) {
        return ::testing::AssertionFailure() << "spine " << slot << " differs at " << k;
      }
    }
    if (k != spine.count) return ::testing::AssertionFailure() << "spine " << slot << " too long";
    marked += k;
  }
  for (size_t c = 0; c < 256; ++c) {
    if (tree.spine_of[c] != 0 && tree.spine[tree.spine_of[c] - 1].count == 0) {
      return ::testing::AssertionFailure() << "tree " << c << " names an empty spine";
    }
  }
  const size_t on = kSlzWindowSize - static_cast<size_t>(std::count(
                                         tree.on_spine, tree.on_spine + kSlzWindowSize, 0));
  if (on != marked) return ::testing::AssertionFailure() << on << " marked, " << marked << " held";
  if (live != tree.spines_live) return ::testing::AssertionFailure() << "live count wrong";
  return ::testing::AssertionSuccess();
}

class SlzDeepDescent : public ::testing::TestWithParam<DeepTreeCase> {};

// The deep descent gives every insertion the result of the ordinary one and
// leaves the same tree behind, whatever its guesses were, for both
// look-aheads, and keeps its trees' spines. The window slides as the
// encoder's does: remove the oldest position, write the next byte there,
// insert the next string. The finders also mix in ordinary insertions,
// which give a tree's spine up, to be built again.
TEST_P(SlzDeepDescent, BuildsTheOrdinaryTree) {
  const Bytes& input = GetParam().input;
  for (size_t look_ahead : {kSlzLookAhead, kSlzLookAhead - 1}) {
    for (size_t ordinary_every : {0, 7}) {
      SCOPED_TRACE(look_ahead);
      SCOPED_TRACE(ordinary_every);
      auto plain = std::make_unique<MatchTree>();
      auto deep = std::make_unique<MatchTree>();
      size_t r = start_trees(*plain, *deep, input, look_ahead);
      for (size_t next = look_ahead; next < input.size(); ++next) {
        const auto position = static_cast<uint16_t>(r);
        const MatchResult expected = match_tree_insert(*plain, position);
        uint32_t levels = 0;
        const MatchResult got = ordinary_every != 0 && next % ordinary_every == 0
                                    ? match_tree_insert(*deep, position)
                                    : match_tree_insert_deep(*deep, position, levels);
        ASSERT_EQ(got.position, expected.position) << "at input " << next;
        ASSERT_EQ(got.length, expected.length) << "at input " << next;
        ASSERT_TRUE(same_links(*plain, *deep)) << "at input " << next;
        ASSERT_TRUE(spines_hold(*deep)) << "at input " << next;
        const size_t s = (r + look_ahead) & kSlzWindowMask;
        match_tree_remove(*plain, static_cast<uint16_t>(s));
        match_tree_remove(*deep, static_cast<uint16_t>(s));
        match_tree_write(*plain, s, input[next]);
        match_tree_write(*deep, s, input[next]);
        r = (r + 1) & kSlzWindowMask;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SlzDeepDescent, ::testing::ValuesIn(deep_tree_cases()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The same shapes, and window contents that put equal first bytes close
// together: rows of a few pixel values, and words with doubled letters.
std::vector<DeepTreeCase> lane_cases() {
  std::vector<DeepTreeCase> cases = deep_tree_cases();
  Bytes rows, words;
  for (uint32_t y = 0; y < 96; ++y) {
    for (uint32_t x = 0; x < 128; ++x) {
      rows.push_back(static_cast<uint8_t>((x / 5 + y / 7) % 3 == 0 ? y % 4 : x % 3));
    }
  }
  static const char* const kWords[] = {"book ", "keep ",   "all ",  "see ",
                                       "add ",  "little ", "offer "};
  for (uint32_t i = 0; i < 4000; ++i) {
    const char* w = kWords[(i * 2654435761u >> 16) % 7];
    words.insert(words.end(), w, w + std::strlen(w));
  }
  cases.push_back({"pixel-rows", rows});
  cases.push_back({"doubled-letters", words});
  return cases;
}

class SlzLanes : public ::testing::TestWithParam<DeepTreeCase> {};

// Insertions done as lanes give the results of the ordinary descents one
// after the other and leave the same tree, trailing lanes (lanes in the
// tree of an earlier lane) included. Steps go together as the finder puts
// them (lanes_gather), all removals and writes first.
TEST_P(SlzLanes, BuildTheOrdinaryTree) {
  const Bytes& input = GetParam().input;
  size_t trailing = 0;
  for (size_t look_ahead : {kSlzLookAhead, kSlzLookAhead - 1}) {
    SCOPED_TRACE(look_ahead);
    auto plain = std::make_unique<MatchTree>();
    auto lanes = std::make_unique<MatchTree>();
    size_t r = start_trees(*plain, *lanes, input, look_ahead);
    match_tree_insert(*plain, static_cast<uint16_t>(r));
    match_tree_insert(*lanes, static_cast<uint16_t>(r));
    for (size_t next = look_ahead; next < input.size();) {
      Lanes together;
      lanes_gather(*lanes, r, r + look_ahead, input.size() - next, together);
      const size_t count = together.count;
      MatchResult expected[kLanes];
      MatchResult got[kLanes];
      for (size_t j = 0; j < count; ++j) {
        const size_t s = (r + look_ahead + j) & kSlzWindowMask;
        const uint16_t position = together.position[j];
        match_tree_remove(*plain, static_cast<uint16_t>(s));
        match_tree_write(*plain, s, input[next + j]);
        expected[j] = match_tree_insert(*plain, position);
        match_tree_remove(*lanes, static_cast<uint16_t>(s));
        match_tree_write(*lanes, s, input[next + j]);
        together.result[j] = &got[j];
      }
      if (count >= 2) {
        match_tree_insert_lanes(*lanes, together);
        trailing += static_cast<size_t>(std::popcount(together.trails));
      } else {
        got[0] = match_tree_insert(*lanes, together.position[0]);
      }
      for (size_t j = 0; j < count; ++j) {
        ASSERT_EQ(got[j].position, expected[j].position) << "at input " << next + j;
        ASSERT_EQ(got[j].length, expected[j].length) << "at input " << next + j;
      }
      ASSERT_TRUE(same_links(*plain, *lanes)) << "at input " << next;
      next += count;
      r = (r + count) & kSlzWindowMask;
    }
  }
  // Every shape here has equal first bytes close together.
  EXPECT_GT(trailing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SlzLanes, ::testing::ValuesIn(lane_cases()), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

}  // namespace
