// The content classifier: the chain in its order and each heuristic's edges.
#include <gtest/gtest.h>

#include <string>

#include "archive/classify.h"
#include "common/bytes.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/bytes.h"

namespace {

// Each value takes four bytes, so word k starts at byte 4 * k. The table builders, with_word and
// the cut lengths in the cases below count on that layout.
Bytes words(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) put_u32(out, v);
  return out;
}

// Sets the exact size either way: a shorter head is filled up, a longer one is cut. The case
// Pak4SizeOneWordPastTheSample needs the cut, taking a 12004-byte table down to 12000. The default
// fill reads as words of 0x55555555, far beyond any length used here, so padding does not pass for
// a small offset or size.
Bytes padded(Bytes head, size_t total, uint8_t fill = 0x55) {
  head.resize(total, fill);
  return head;
}

// The left side is taken by value, so appending leaves the constants and builders' results that
// the cases share unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  put_bytes(a, b);
  return a;
}

// A pak3 table of `count` (word 0) and the offsets 1, 2, ..., count.
Bytes pak3_table(uint32_t count) {
  // The table takes 4 + 4 * count bytes: 1024 for a count of 255, which is why cutting it to 1023
  // leaves just the last offset incomplete.
  Bytes out = words({count});
  for (uint32_t k = 1; k <= count; ++k) put_u32(out, k);
  return out;
}

// Sixteen bytes that is_at3 accepts on their own. Appended to a sample that an earlier row takes,
// they make it pass the AT3 row as well, so the case shows which row comes first.
const Bytes kClosingRow = hex_bytes("00 07 77 77 77 77 77 77 77 77 77 77 77 77 77 77");

// A stored entry: L and S are the sample's length unless set.
struct ChainCase {
  // Also the test's name in the suite, so it must be unique there and hold only letters, digits
  // and underscores, as GoogleTest requires.
  const char* name;
  Bytes sample;
  std::string expected;
  uint32_t data_word = 0;
  // -1 stands for "the sample's length", because 0 is a value a case may need: EmptySampleX228
  // gives a length of 0 with a stored size of 552. The 64-bit type leaves room for -1 beside every
  // 32-bit length.
  int64_t content_length = -1;
  int64_t stored_size = -1;
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages; without
// it a failure would show the struct as raw bytes. The other case types below have one for the
// same reason.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class ChainTest : public testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, PicksTheFirstRowThatHolds) {
  const ChainCase& c = GetParam();
  uint32_t n = static_cast<uint32_t>(c.sample.size());
  // The lengths are given apart from the bytes because a sample may be only the start of its
  // content: Pak0FromContentLength has 4096 bytes in hand, a content length of 4 + 4 + 5000 = 5008
  // and a stored size of 900.
  ContentSample sample{c.sample, c.content_length < 0 ? n : static_cast<uint32_t>(c.content_length),
                       c.stored_size < 0 ? n : static_cast<uint32_t>(c.stored_size), c.data_word};
  EXPECT_STREQ(classify_content(sample).name, c.expected.c_str());
}

// A precedence case is only worth something while its sample still passes the later row too, so
// keep that true when changing one. Pak3BeforeAt3, for example, has two rising offsets, 4 and 8,
// below its 32 bytes and ends in the closing row; At3BeforeX228 is all zeros and 552 bytes long.
// EmptySampleMpg and EmptySampleX228 show that those two rows need no bytes at all, only the data
// word or the stored size.
INSTANTIATE_TEST_SUITE_P(
    Classify, ChainTest,
    testing::Values(
        // Precedence: each sample also passes a later row.
        ChainCase{"MpgBeforeMagic", padded(bytes_of("TIM2"), 64), "MPG", kMpgDataWord},
        ChainCase{"ElfAfterAnyByte", padded(bytes_of("xELF"), 64), "ELF"},
        ChainCase{"ElfAtByteZeroIsNot", padded(bytes_of("ELF"), 64), "UNSORTED"},
        ChainCase{"MagicBeforeAt3", padded(bytes_of("MGLK"), 16) + kClosingRow, "MGLK"},
        ChainCase{"MagicBeforeX228", padded(bytes_of("EFFE"), 552), "EFFE"},
        // words 8, 8: both pak1 (8 + 8 = 16) and pak0 (4 + 4 + 8 = 16).
        ChainCase{"Pak1BeforePak0", words({1, 8, 8, 0x55555555}), "PAK1"},
        // pak0 (4 + 32 + 8 = 44) and pak4 (8 <= 8 <= 44).
        ChainCase{"Pak0BeforePak4", padded(words({8, 8, 0, 0, 0, 0, 0, 0, 0}), 44), "PAK0"},
        // pak4 (8 <= 10 <= 64) and pak3 (10..17 rising, 17 < 64).
        ChainCase{"Pak4BeforePak3", padded(words({8, 10, 11, 12, 13, 14, 15, 16, 17}), 64), "PAK4"},
        ChainCase{"Pak3BeforeAt3", words({2, 4, 8, 0}) + kClosingRow, "PAK3"},
        ChainCase{"At3BeforeX228", Bytes(552, 0), "AT3"},
        ChainCase{"X228BeforeMd1", padded(words({0x27BDFFE8}), 552), "X228"},
        ChainCase{"X228FromStoredSizeNotLength", padded(words({0x27BDFFE8}), 64), "X228", 0, -1,
                  552},
        // Magic comparisons are exact and case-sensitive.
        ChainCase{"LowerCaseSdt", padded(bytes_of("isdt"), 64), "SDT"},
        ChainCase{"CapitalSdtIsNot", padded(bytes_of("ISDT"), 64), "UNSORTED"},
        ChainCase{"LowerCaseTim2IsNot", padded(bytes_of("tim2"), 64), "UNSORTED"},
        // Samples too short for any four-byte test.
        ChainCase{"EmptySample", Bytes{}, "UNSORTED"},
        ChainCase{"ThreeBytesOfMagic", bytes_of("TIM"), "UNSORTED"},
        ChainCase{"ThreeBytesOfElf", bytes_of("xEL"), "UNSORTED"},
        ChainCase{"EmptySampleMpg", Bytes{}, "MPG", kMpgDataWord},
        ChainCase{"EmptySampleX228", Bytes{}, "X228", 0, 0, 552},
        // MD1: word 0 from 0x27BDF000 to 0x27BDFFFF.
        ChainCase{"Md1Lowest", padded(words({0x27BDF000}), 64), "MD1"},
        ChainCase{"Md1Highest", padded(words({0x27BDFFFF}), 64), "MD1"},
        ChainCase{"Md1JustBelow", padded(words({0x27BDEFFF}), 64), "UNSORTED"},
        ChainCase{"Md1JustAbove", padded(words({0x27BE0000}), 64), "UNSORTED"},
        // A compressed entry: L is the decoded length, beyond the sample.
        ChainCase{"Pak0FromContentLength", padded(words({1, 5000}), 4096), "PAK0", 0, 5008, 900}),
    [](const auto& info) { return std::string(info.param.name); });

// Every row is reachable, in table order, from the content the fixtures use.
TEST(Classify, EveryRowHoldsForItsFixtureContent) {
  for (const ContentCategory& category : kContentCategories) {
    SCOPED_TRACE(category.name);
    // The fixture is looked up by the category's name, so a row added to kContentCategories needs
    // content there that no earlier row takes.
    Bytes content = content_for_category(category.name);
    uint32_t n = static_cast<uint32_t>(content.size());
    ContentSample sample{content, n, n, data_word_of(content)};
    EXPECT_STREQ(classify_content(sample).name, category.name);
  }
}

struct HeuristicCase {
  const char* name;
  // The four pak tests share this signature, so one table of cases can drive them. is_at3 looks at
  // the bytes alone and has its own case type below.
  bool (*heuristic)(std::span<const uint8_t>, uint32_t);
  Bytes sample;
  uint32_t content_length;
  bool expected;
};

void PrintTo(const HeuristicCase& c, std::ostream* os) { *os << c.name; }

class HeuristicTest : public testing::TestWithParam<HeuristicCase> {};

// Calls the heuristic directly, outside the chain, so a sample that an earlier row would take can
// still probe this one's edges.
TEST_P(HeuristicTest, Decides) {
  const HeuristicCase& c = GetParam();
  EXPECT_EQ(c.heuristic(c.sample, c.content_length), c.expected);
}

// pak1 with two pairs whose last is (0x100, 0x23), so e = 0x123.
const Bytes kPak1 = words({2, 0, 0, 0x100, 0x23});
// pak1 with four pairs, word 1 = 48, the last pair empty and the third
// pair (0x100, 0x23).
const Bytes kPak1Exception = words({4, 48, 0, 0, 0, 0x100, 0x23, 0, 0});

// For kPak1 the end 0x123 may be rounded up to 4 (0x124) or to 16 (0x130), but not to 8 (0x128) or
// left as it is. The huge counts guard the table size against 32-bit overflow: 0x20000000 pairs of
// 8 bytes would wrap to 0. The end itself does wrap: 0xFFFFFFF8 + 0x18 gives 0x10, which is
// accepted. Pak0Sums adds 4 + 2 * 4 + 10 + 20 = 42. A pak4 offset may equal the content length,
// while the last pak3 offset must stay below it.
INSTANTIATE_TEST_SUITE_P(
    Classify, HeuristicTest,
    testing::Values(
        HeuristicCase{"Pak1EndRoundedTo4", is_pak1, kPak1, 0x124, true},
        HeuristicCase{"Pak1EndRoundedTo16", is_pak1, kPak1, 0x130, true},
        HeuristicCase{"Pak1EndUnrounded", is_pak1, kPak1, 0x123, false},
        HeuristicCase{"Pak1EndRoundedTo8", is_pak1, kPak1, 0x128, false},
        HeuristicCase{"Pak1ExceptionTo4", is_pak1, kPak1Exception, 0x124, true},
        HeuristicCase{"Pak1ExceptionTo16", is_pak1, kPak1Exception, 0x130, true},
        HeuristicCase{"Pak1ExceptionNeedsWord1Of48", is_pak1,
                      words({4, 47, 0, 0, 0, 0x100, 0x23, 0, 0}), 0x124, false},
        HeuristicCase{"Pak1ExceptionNeedsFourPairs", is_pak1, words({2, 48, 0, 0, 0, 0x100, 0x23}),
                      0x124, false},
        HeuristicCase{"Pak1TableOneByteShort", is_pak1, cut(kPak1, 4 + 8 * 2 - 1), 0x124, false},
        HeuristicCase{"Pak1CountZero", is_pak1, words({0, 0x100, 0x24}), 0x124, false},
        HeuristicCase{"Pak1HugeCount", is_pak1, words({0x20000000, 0x100, 0x24}), 0x124, false},
        HeuristicCase{"Pak1SumWraps", is_pak1, words({1, 0xFFFFFFF8, 0x18}), 0x10, true},
        HeuristicCase{"Pak0Sums", is_pak0, words({2, 10, 20}), 42, true},
        HeuristicCase{"Pak0OneLess", is_pak0, words({2, 10, 20}), 41, false},
        HeuristicCase{"Pak0OneMore", is_pak0, words({2, 10, 20}), 43, false},
        HeuristicCase{"Pak0CountZero", is_pak0, words({0, 10, 20}), 4, false},
        HeuristicCase{"Pak0TableShort", is_pak0, words({3, 10, 20}), 46, false},
        HeuristicCase{"Pak0HugeCount", is_pak0, words({0x40000001, 10, 20}), 34, false},
        HeuristicCase{"Pak4SizeFour", is_pak4, words({4, 8}), 100, false},
        HeuristicCase{"Pak4SizeSix", is_pak4, words({6, 8}), 100, false},
        HeuristicCase{"Pak4SizeZero", is_pak4, words({0, 8}), 100, false},
        HeuristicCase{"Pak4WordEqualsSize", is_pak4, words({8, 8}), 100, true},
        HeuristicCase{"Pak4WordEqualsLength", is_pak4, words({8, 100}), 100, true},
        HeuristicCase{"Pak4WordBeyondLength", is_pak4, words({8, 101}), 100, false},
        HeuristicCase{"Pak4WordBelowSize", is_pak4, words({8, 7}), 100, false},
        HeuristicCase{"Pak4Decreasing", is_pak4, words({12, 20, 16}), 100, false},
        HeuristicCase{"Pak4Rising", is_pak4, words({12, 16, 20}), 100, true},
        HeuristicCase{"Pak4SizeBeyondSample", is_pak4, words({16, 16, 20}), 100, false},
        HeuristicCase{"Pak3CountOne", is_pak3, words({1, 4}), 100, false},
        HeuristicCase{"Pak3CountTwo", is_pak3, words({2, 4, 8}), 100, true},
        HeuristicCase{"Pak3Count256", is_pak3, pak3_table(256), 1000, false},
        HeuristicCase{"Pak3Count255", is_pak3, pak3_table(255), 1000, true},
        HeuristicCase{"Pak3TableShort", is_pak3, cut(pak3_table(255), 1023), 1000, false},
        HeuristicCase{"Pak3ZeroWord", is_pak3, words({2, 0, 8}), 100, false},
        HeuristicCase{"Pak3LastEqualsLength", is_pak3, words({2, 4, 100}), 100, false},
        HeuristicCase{"Pak3LastOneBelowLength", is_pak3, words({2, 4, 99}), 100, true},
        HeuristicCase{"Pak3Decreasing", is_pak3, words({2, 8, 4}), 100, false},
        HeuristicCase{"Pak3WordBeyondLength", is_pak3, words({3, 4, 101, 101}), 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The second byte of every row after the first set to `second`.
Bytes at3_rows(size_t n, uint8_t second) {
  Bytes out(n, 0);
  // Starts at byte 17, the second byte of row 1, and leaves row 0 all zero. When n is no multiple
  // of 16 the incomplete last row can be marked too: for n = 40, bytes 17 and 33 are set.
  for (size_t at = 16 + 1; at < n; at += 16) out[at] = second;
  return out;
}

struct At3Case {
  const char* name;
  Bytes sample;
  bool expected;
};

void PrintTo(const At3Case& c, std::ostream* os) { *os << c.name; }

class At3Test : public testing::TestWithParam<At3Case> {};

TEST_P(At3Test, Decides) { EXPECT_EQ(is_at3(GetParam().sample), GetParam().expected); }

// Does not check `at`, which must lie inside `b`.
Bytes with_byte(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

// Only the first 256 bytes count. A closing row at 240 ends exactly there and is found; at 284 it
// is not, and that sample passes only if its rows do. The second bytes must all be 0 or all be 2:
// MixedZeroAndTwo sets byte 113, in row 7, to 0 among twos and fails. Byte 33 of a 40-byte sample
// lies in an incomplete row and byte 257 lies past the limit, so a 5 in either changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Classify, At3Test,
    testing::Values(
        At3Case{"ClosingRowAfterAnything", pseudo_random_bytes(16, 3) + kClosingRow, true},
        At3Case{"ClosingRowAlone", kClosingRow, true},
        At3Case{"ClosingRowOffBoundary", pseudo_random_bytes(25, 3) + kClosingRow, true},
        At3Case{"ClosingRowAt256", pseudo_random_bytes(240, 3) + kClosingRow, true},
        At3Case{"ClosingRowPast256", pseudo_random_bytes(284, 3) + kClosingRow, false},
        At3Case{"ClosingRowPast256ZeroRows", at3_rows(284, 0) + kClosingRow, true},
        At3Case{"FifteenZeros", Bytes(15, 0), false}, At3Case{"SixteenZeros", Bytes(16, 0), true},
        At3Case{"ZeroRows", at3_rows(256, 0), true}, At3Case{"RowsOfTwo", at3_rows(256, 2), true},
        At3Case{"RowsOfOne", at3_rows(256, 1), false},
        At3Case{"MixedZeroAndTwo", with_byte(at3_rows(256, 2), 16 * 7 + 1, 0), false},
        At3Case{"FirstRowNotZero", with_byte(at3_rows(256, 0), 15, 1), false},
        At3Case{"PartialRowIgnored", with_byte(at3_rows(40, 2), 33, 5), true},
        At3Case{"RowsPast256Ignored", with_byte(at3_rows(512, 2), 16 * 16 + 1, 5), true}),
    [](const auto& info) { return std::string(info.param.name); });

// A pak0 table of `count` sizes, each `size`.
Bytes pak0_table(uint32_t count, uint32_t size) {
  // Takes 4 + 4 * count bytes and describes content of that plus count * size: 1500 sizes of 1
  // give 6004 + 1500 = 7504.
  Bytes out = words({count});
  for (uint32_t k = 0; k < count; ++k) put_u32(out, size);
  return out;
}

// A pak1 table of `count` pairs, the last one (x, y).
Bytes pak1_table(uint32_t count, uint32_t x, uint32_t y) {
  Bytes out = words({count});
  // The filler pairs stop one short of `count`, as the last pair is written after the loop;
  // `count` must therefore be at least 1. With 600 pairs the fillers reach offset 0x40 * 599 =
  // 38336, past the content's 0x4100 bytes, and the case still expects PAK1, since the last pair
  // gives the end.
  for (uint32_t k = 1; k < count; ++k) {
    put_u32(out, 0x40 * k);
    put_u32(out, 0x40);
  }
  put_u32(out, x);
  put_u32(out, y);
  return out;
}

// A pak4 table of `bytes` bytes whose offsets all point behind it.
Bytes pak4_table(uint32_t bytes) {
  Bytes out = words({bytes});
  // `bytes` must be a multiple of 4, or the table comes out shorter than its first word says.
  // Equal offsets count as not decreasing, and `bytes` is the lowest value an offset may have.
  for (uint32_t k = 1; k < bytes / 4; ++k) put_u32(out, bytes);
  return out;
}

struct ExtentCase {
  const char* name;
  Bytes sample;  // the whole sample: min(stored size, 131072) bytes
  std::string expected;
  size_t expected_extent;
};

void PrintTo(const ExtentCase& c, std::ostream* os) { *os << c.name; }

class ExtentTest : public testing::TestWithParam<ExtentCase> {};

// The first bytes up to the extent classify as the whole sample does, and
// the cases whose tables reach past the prefix show that those bytes decide.
TEST_P(ExtentTest, FirstBytesUpToTheExtentDecideAsTheWholeSample) {
  const ExtentCase& c = GetParam();
  const uint32_t n = static_cast<uint32_t>(c.sample.size());
  const std::span<const uint8_t> whole(c.sample);
  // The extent is worked out from the prefix and the full size alone, so it cannot depend on a
  // byte beyond the prefix.
  const size_t extent = classifier_extent(whole.first(std::min<size_t>(n, kClassifierPrefix)), n);
  EXPECT_EQ(extent, c.expected_extent);
  // Must stop the test here: taking more than the span holds with first() is undefined.
  ASSERT_LE(extent, whole.size());
  ContentSample full{whole, n, n, 0};
  // Keeps the full lengths with the shortened bytes, because the heuristics compare their sums and
  // offsets with the whole content's length.
  ContentSample first{whole.first(extent), n, n, 0};
  EXPECT_STREQ(classify_content(full).name, c.expected.c_str());
  EXPECT_STREQ(classify_content(first).name, c.expected.c_str());
}

// Word 0 is the count or table size, so in a pak0 table word k is the k-th size, and word 1500 of
// 1500 sizes is the last.
Bytes with_word(Bytes b, size_t k, uint32_t value) {
  store_u32le(b.data() + 4 * k, value);
  return b;
}

// Each "BreaksIt" case changes something past byte 4096, so a classifier that saw only the prefix
// would miss it. A last size of 9 makes the pak0 sum 18005 instead of 18004; 0x4101 rounds up to
// 0x4104 or 0x4110, not 0x4100; and 9000 at word 1500 is followed by 8192, a decrease. In
// Pak0OnlyTableFits a pak1 reading would need 12004 bytes of 7504, so the extent stops at the pak0
// table's 6004.
INSTANTIATE_TEST_SUITE_P(
    Classify, ExtentTest,
    testing::Values(
        ExtentCase{"ShortSampleWhole", padded(words({1, 8, 8}), 100), "UNSORTED", 100},
        ExtentCase{"MagicInThePrefix", padded(bytes_of("TIM2"), 20000), "TIM2", 4096},
        // 1500 sizes of 8: the table ends at 6004, the sum at 18004. Read as
        // a pak1 table, the count would reach 12004, which fits too.
        ExtentCase{"Pak0SumPastThePrefix", padded(pak0_table(1500, 8), 18004), "PAK0", 12004},
        ExtentCase{"Pak0LastSizePastThePrefixBreaksIt",
                   padded(with_word(pak0_table(1500, 8), 1500, 9), 18004), "UNSORTED", 12004},
        ExtentCase{"Pak0OnlyTableFits", padded(pak0_table(1500, 1), 7504), "PAK0", 6004},
        // 600 pairs: the last ends at 0x4000 + 0x100, rounded to 16.
        ExtentCase{"Pak1LastPairPastThePrefix", padded(pak1_table(600, 0x4000, 0x100), 0x4100),
                   "PAK1", 4804},
        ExtentCase{"Pak1LastPairPastThePrefixBreaksIt",
                   padded(pak1_table(600, 0x4000, 0x101), 0x4100), "UNSORTED", 4804},
        ExtentCase{"Pak4TablePastThePrefix", padded(pak4_table(8192), 20000), "PAK4", 8192},
        ExtentCase{"Pak4DecreasingPastThePrefixBreaksIt",
                   padded(with_word(pak4_table(8192), 1500, 9000), 20000), "UNSORTED", 8192},
        // A table that does not fit the sample makes no extent beyond the prefix.
        ExtentCase{"TableLongerThanTheSample", padded(words({3000}), 10000), "UNSORTED", 4096},
        ExtentCase{"Pak4SizeOfTheWholeSample", pak4_table(12000), "PAK4", 12000},
        ExtentCase{"Pak4SizeOneWordPastTheSample", padded(pak4_table(12004), 12000), "UNSORTED",
                   4096},
        ExtentCase{"LongestSample", padded(pak4_table(131072), 131072), "PAK4", 131072}),
    [](const auto& info) { return std::string(info.param.name); });

// Any first word, any content: the extent never changes the category.
TEST(Classify, ExtentKeepsTheCategoryOfRandomSamples) {
  for (uint32_t seed = 0; seed < 400; ++seed) {
    // Gives sizes from 1 to 40000, the same on every run, on both sides of the prefix's length.
    // Samples under four bytes have no first word to set and stay random.
    const size_t n = 1 + (seed * 7919u) % 40000;
    Bytes sample = pseudo_random_bytes(n, seed);
    if (n >= 4) {
      // Counts and sizes near every table's fit.
      const uint32_t first_words[] = {
          seed % 5000, static_cast<uint32_t>(n / 8), static_cast<uint32_t>(n / 4),
          static_cast<uint32_t>(n & ~size_t{3}), static_cast<uint32_t>(n / 4 - 1)};
      // For seed 1, n is 7920 and the count n / 8 = 990 makes a pak1 table of 7924 bytes, one word
      // too long. Likewise n / 4 is one entry too many for a pak0 table, n / 4 - 1 fills the
      // sample's whole words exactly, and n rounded down to 4 is a pak4 table as long as those
      // words.
      store_u32le(sample.data(), first_words[seed % 5]);
      // The step seed % 3 makes the other words all zero, k or 2 * k, none of them decreasing, so
      // that the tables have a chance to hold. Up to three bytes after the last whole word stay
      // random.
      for (size_t k = 1; k < n / 4; ++k)
        store_u32le(sample.data() + 4 * k, static_cast<uint32_t>(k * (seed % 3)));
    }
    const std::span<const uint8_t> whole(sample);
    const uint32_t length = static_cast<uint32_t>(n);
    const size_t extent = classifier_extent(whole.first(std::min(n, kClassifierPrefix)), n);
    ASSERT_LE(extent, n);
    // No category is expected by name: only the agreement of the two calls counts, whatever the
    // sample turns out to be. The seed in the message is enough to rebuild the sample.
    EXPECT_STREQ(classify_content({whole.first(extent), length, length, 0}).name,
                 classify_content({whole, length, length, 0}).name)
        << "seed " << seed;
  }
}

}  // namespace
