// The container layout: where entries lie, how they are numbered, the kind
// probe, and containers that do not hold what their tables say.
#include "mglk/mglk_layout.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/file_io.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace {

FilePtr temp_file_with(const Bytes& data) {
  FilePtr f(std::tmpfile());
  EXPECT_TRUE(f);
  EXPECT_TRUE(write_all(f.get(), data));
  std::fflush(f.get());  // the loader takes the length from the file system
  std::rewind(f.get());
  return f;
}

Failure load(const Bytes& container, MglkLayout& layout) {
  FilePtr f = temp_file_with(container);
  return load_mglk_layout(f.get(), "x.mglk", layout);
}

std::vector<std::pair<int32_t, uint32_t>> places(const std::vector<MglkEntry>& entries) {
  std::vector<std::pair<int32_t, uint32_t>> out;
  for (const MglkEntry& e : entries) out.emplace_back(e.offset, e.length);
  return out;
}

struct PlaceCase {
  const char* name;
  Bytes container;
  int32_t index_base;
  std::vector<std::pair<int32_t, uint32_t>> indexed;
  std::pair<int32_t, uint32_t> block;
  std::vector<std::pair<int32_t, uint32_t>> chained;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class MglkPlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(MglkPlaceTest, PlacesEveryEntry) {
  const PlaceCase& c = GetParam();
  MglkLayout layout;
  ASSERT_EQ(load(c.container, layout).kind, nullptr);
  EXPECT_EQ(layout.index_base, c.index_base);
  EXPECT_EQ(places(layout.indexed), c.indexed);
  EXPECT_EQ(layout.middle_block.offset, c.block.first);
  EXPECT_EQ(layout.middle_block.length, c.block.second);
  EXPECT_EQ(places(layout.chained), c.chained);
  EXPECT_TRUE(std::equal(layout.header.begin(), layout.header.end(), c.container.begin()));
}

Bytes sized(Bytes container, size_t size) {
  container.resize(size, 0x5A);
  return container;
}

INSTANTIATE_TEST_SUITE_P(
    Mglk, MglkPlaceTest,
    testing::Values(
        // No chained entries: index_base is 40, nothing follows the block.
        PlaceCase{"NoChained",
                  sized(mglk_tables({}, 30, 6, {{20, 10}, {12, 0}}), 76),
                  40,
                  {{60, 10}, {52, 0}},
                  {70, 6},
                  {}},
        // No indexed entries: block and chained entries still found.
        PlaceCase{"NoIndexed",
                  sized(mglk_tables({3, 4}, 4, 5, {}), 68),
                  48,
                  {},
                  {52, 5},
                  {{57, 3}, {61, 4}}},
        PlaceCase{"EmptyBlock", sized(mglk_tables({2}, 8, 0, {}), 54), 44, {}, {52, 0}, {{52, 2}}},
        // 5 is followed by 3 unused bytes, 8 by none.
        PlaceCase{"ChainedAlignment",
                  sized(mglk_tables({5, 8, 1}, 40, 8, {}), 117),
                  52,
                  {},
                  {92, 8},
                  {{100, 5}, {108, 8}, {116, 1}}},
        // The last chained entry may end the file without its padding.
        PlaceCase{"LastEntryEndsFile",
                  sized(mglk_tables({1, 3}, 4, 0, {}), 59),
                  48,
                  {},
                  {52, 0},
                  {{52, 1}, {56, 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DamageCase {
  const char* name;
  Bytes container;
  const FailureKind* kind;
  int entry;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class MglkDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(MglkDamageTest, IsRefused) {
  MglkLayout layout;
  const Failure f = load(GetParam().container, layout);
  EXPECT_EQ(f.kind, GetParam().kind);
  EXPECT_EQ(f.path, "x.mglk");
  EXPECT_EQ(f.entry, GetParam().entry);
}

// The same bytes behind a magic that differs from "MGLK" in one letter's case.
Bytes other_magic(Bytes container) {
  container[3] = 'k';
  return container;
}

INSTANTIATE_TEST_SUITE_P(
    Mglk, MglkDamageTest,
    testing::Values(
        DamageCase{"Empty", {}, &kNotMglkContainer, -1},
        DamageCase{"MagicCut", bytes_of("MGL"), &kNotMglkContainer, -1},
        DamageCase{"MagicAlone", bytes_of("MGLK"), &kMglkTablesCut, -1},
        // Whole tables of a container, but the magic is another one.
        DamageCase{"OtherMagic", other_magic(sized(mglk_tables({}), 64)), &kNotMglkContainer, -1},
        DamageCase{"Zeros", Bytes(64, 0), &kNotMglkContainer, -1},
        DamageCase{"HeaderCut", cut(mglk_tables({}), 39), &kMglkTablesCut, -1},
        DamageCase{"CountFieldCut", cut(mglk_tables({1, 2, 3}), 53), &kMglkTablesCut, -1},
        DamageCase{"ChainedTableCut", cut(mglk_tables(std::vector<uint32_t>(60000, 0)), 400),
                   &kMglkTablesCut, -1},
        // Would ask for 64 GiB of table if believed.
        DamageCase{"HugeIndexedCount", mglk_tables({}, 0, 0, {}, 0xFFFFFFFFu), &kMglkTablesCut, -1},
        DamageCase{"IndexTableCut", cut(mglk_tables({}, 0, 0, {{0, 0}, {0, 0}}), 59),
                   &kMglkTablesCut, -1},
        DamageCase{"IndexedPastEnd", sized(mglk_tables({}, 20, 0, {{20, 4}, {24, 5}}), 68),
                   &kMglkEntryPastEnd, 1},
        // 40 + 0xFFFFFFF8 wraps to 32 in 32 bits.
        DamageCase{"IndexedOffsetNear4GiB", sized(mglk_tables({}, 12, 0, {{0xFFFFFFF8u, 4}}), 64),
                   &kMglkEntryPastEnd, 0},
        DamageCase{"BlockPastEnd", sized(mglk_tables({}, 8, 9, {}), 56), &kMglkBlockPastEnd, -1},
        DamageCase{"BlockLengthNear4GiB", sized(mglk_tables({}, 4, 0xFFFFFFFFu, {}), 64),
                   &kMglkBlockPastEnd, -1},
        // Two indexed entries, so the failing chained entry is number 3.
        DamageCase{"ChainedPastEnd", sized(mglk_tables({4, 4}, 28, 0, {{20, 4}, {24, 4}}), 83),
                   &kMglkEntryPastEnd, 3},
        DamageCase{"ChainedPaddingCounts", sized(mglk_tables({1, 1}, 4, 0, {}), 53),
                   &kMglkEntryPastEnd, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MglkLayout, SampleEntriesHaveTheirKindsAndTypes) {
  MglkLayout layout;
  ASSERT_EQ(load(mglk_written_layout(sample_container_contents()), layout).kind, nullptr);
  std::vector<std::pair<EntryKind, int>> got;
  for (const MglkEntry& e : layout.indexed) got.emplace_back(e.kind, e.type_byte);
  for (const MglkEntry& e : layout.chained) got.emplace_back(e.kind, e.type_byte);
  const std::vector<std::pair<EntryKind, int>> want = {
      {EntryKind::Plain, 'T'}, {EntryKind::Slz, 0},     {EntryKind::Slz, 1},
      {EntryKind::Slz, 3},     {EntryKind::Nested, 3},  {EntryKind::Plain, 0},
      {EntryKind::Plain, 1},   {EntryKind::Plain, 'T'}, {EntryKind::Slz, 1},
      {EntryKind::Plain, 'c'}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(chained_number(layout, 0), 7);
}

// A nested pack of `count` pieces whose last pair says (o, l); `length`
// bytes in all.
Bytes pack_candidate(uint32_t count, uint32_t o, uint32_t l, size_t length) {
  Bytes b;
  put_u32(b, count);
  b.resize(4 + 8 * (count - 1), 0);
  put_u32(b, o);
  put_u32(b, l);
  b.resize(length, 0);
  return b;
}

Bytes with_length(Bytes b, size_t length) {
  b.resize(length, 0x77);
  return b;
}

struct ProbeCase {
  const char* name;
  Bytes entry;
  EntryKind kind;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class MglkProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(MglkProbeTest, InMemory) { EXPECT_EQ(probe_entry_kind(GetParam().entry), GetParam().kind); }

// The same entry as the last bytes of a container file: a probe that read
// past the entry would fail to read.
TEST_P(MglkProbeTest, AtTheEndOfAContainer) {
  const Bytes& entry = GetParam().entry;
  Bytes container = mglk_tables({}, 0, 0, {{12, static_cast<uint32_t>(entry.size())}});
  put_bytes(container, entry);
  MglkLayout layout;
  ASSERT_EQ(load(container, layout).kind, nullptr);
  ASSERT_EQ(layout.indexed.size(), 1u);
  EXPECT_EQ(layout.indexed[0].kind, GetParam().kind);
  EXPECT_EQ(layout.indexed[0].type_byte, entry.empty() ? 0 : entry[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Mglk, MglkProbeTest,
    testing::Values(
        ProbeCase{"Empty", {}, EntryKind::Plain},
        // Type 1 with packed + 9 = 7, but shorter than 8.
        ProbeCase{"SevenBytesTypeOne", hex_bytes("01 fe ff ff ff 00 00"), EntryKind::Plain},
        ProbeCase{"EightBytesTypeZero", hex_bytes("00 00 00 00 00 00 00 00"), EntryKind::Plain},
        ProbeCase{"EmptyStoredStream", slz_raw_stream(0, 0, 0, {}), EntryKind::Slz},
        ProbeCase{"StoredStream", slz_raw_stream(0, 5, 5, bytes_of("hello")), EntryKind::Slz},
        ProbeCase{"StoredPackedNotUnpacked", slz_raw_stream(0, 100, 120, Bytes(100, 1)),
                  EntryKind::Plain},
        ProbeCase{"StoredOneShort", slz_raw_stream(0, 5, 5, bytes_of("hell")), EntryKind::Plain},
        ProbeCase{"TypeOne", slz_raw_stream(1, 3, 50, Bytes(3, 0)), EntryKind::Slz},
        ProbeCase{"TypeThree", slz_raw_stream(3, 3, 50, Bytes(3, 0)), EntryKind::Slz},
        ProbeCase{"TypeOneOneLong", slz_raw_stream(1, 3, 50, Bytes(4, 0)), EntryKind::Plain},
        ProbeCase{"TypeTwo", slz_raw_stream(2, 3, 50, Bytes(3, 0)), EntryKind::Plain},
        // 0xFFFFFFFF + 9 is 8 in 32 bits.
        ProbeCase{"PackedWrapsToLength", hex_bytes("01 ff ff ff ff 00 00 00"), EntryKind::Plain},
        ProbeCase{"NoPieces", with_length(hex_bytes("00 00 00 00 01 00 00 00"), 16),
                  EntryKind::Plain},
        ProbeCase{"OnePiece", pack_candidate(1, 12, 4, 16), EntryKind::Nested},
        ProbeCase{"LastPairEndsUnaligned", pack_candidate(1, 12, 1, 16), EntryKind::Nested},
        ProbeCase{"LastPairEndsShort", pack_candidate(1, 8, 4, 16), EntryKind::Plain},
        ProbeCase{"LastPairEndsLong", pack_candidate(1, 12, 5, 16), EntryKind::Plain},
        ProbeCase{"End45In48", pack_candidate(2, 40, 5, 48), EntryKind::Nested},
        ProbeCase{"End45In52", pack_candidate(2, 40, 5, 52), EntryKind::Plain},
        ProbeCase{"End45In44", pack_candidate(2, 40, 5, 44), EntryKind::Plain},
        // o + l is 0x100000030, which is 48 in 32 bits.
        ProbeCase{"EndWrapsTo48", pack_candidate(2, 0xFFFFFFF0u, 0x40, 48), EntryKind::Plain},
        ProbeCase{"Count254", pack_candidate(254, 2036, 4, 2040), EntryKind::Nested},
        ProbeCase{"Count255", pack_candidate(255, 2044, 4, 2048), EntryKind::Plain},
        // 3 x 8 is not below 24; 28 leaves room for the table.
        ProbeCase{"TableFillsEntry", pack_candidate(3, 20, 4, 24), EntryKind::Plain},
        ProbeCase{"TableFitsEntry", pack_candidate(3, 24, 4, 28), EntryKind::Nested},
        // 8c < L, but the last pair would reach past the entry's end.
        ProbeCase{"PairPastEntry", with_length(hex_bytes("01 00 00 00 05 00 00 00"), 9),
                  EntryKind::Plain}),
    [](const auto& info) { return std::string(info.param.name); });

// Thousands of entries of every kind, listed in the index table against
// their order in the file and some listed twice: each is probed on its own
// bytes, however the loader reads them.
TEST(MglkLayout, ThousandsOfEntriesEachHaveTheirOwnKindAndType) {
  const std::vector<std::pair<Bytes, EntryKind>> kinds = {
      {{}, EntryKind::Plain},
      {hex_bytes("01 fe ff ff ff 00 00"), EntryKind::Plain},
      {slz_raw_stream(0, 5, 5, bytes_of("hello")), EntryKind::Slz},
      {slz_raw_stream(1, 3, 50, Bytes(3, 0)), EntryKind::Slz},
      {slz_raw_stream(3, 3, 50, Bytes(3, 0)), EntryKind::Slz},
      {with_length(bytes_of("TIM2"), 23), EntryKind::Plain},
      {pack_candidate(2, 40, 5, 48), EntryKind::Nested},
      {pack_candidate(2, 40, 5, 52), EntryKind::Plain},
      {pack_candidate(30, 300, 4, 304), EntryKind::Nested}};
  constexpr size_t kEntries = 3000;
  const size_t data_start = align4(mglk_index_base(0) + 4 + 8 * kEntries);
  Bytes data;
  std::vector<std::pair<uint32_t, uint32_t>> at;  // file order
  for (size_t i = 0; i < kEntries; ++i) {
    const Bytes& entry = kinds[(i * 7) % kinds.size()].first;
    at.emplace_back(static_cast<uint32_t>(data_start + data.size() - mglk_index_base(0)),
                    static_cast<uint32_t>(entry.size()));
    put_bytes(data, entry);
    data.resize(align4(data.size()), 0x33);
  }
  // Entry n is the file's (n * 11) % kEntries-th; every tenth repeats the one before.
  std::vector<size_t> which(kEntries);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (size_t n = 0; n < kEntries; ++n) {
    which[n] = n % 10 == 9 ? which[n - 1] : (n * 11) % kEntries;
    pairs.push_back(at[which[n]]);
  }
  const uint32_t block_offset =
      static_cast<uint32_t>(data_start + data.size() - mglk_index_base(0));
  Bytes container = mglk_tables({}, block_offset, 0, pairs);
  place_at(container, data_start, data);
  MglkLayout layout;
  ASSERT_EQ(load(container, layout).kind, nullptr);
  ASSERT_EQ(layout.indexed.size(), kEntries);
  for (size_t n = 0; n < kEntries; ++n) {
    const auto& [bytes, kind] = kinds[(which[n] * 7) % kinds.size()];
    const MglkEntry& got = layout.indexed[n];
    ASSERT_EQ(got.length, bytes.size()) << "entry " << n;
    EXPECT_EQ(got.kind, kind) << "entry " << n;
    EXPECT_EQ(got.type_byte, bytes.empty() ? 0 : bytes[0]) << "entry " << n;
  }
}

TEST(MglkLayout, AlignRoundsUpToMultiplesOfFour) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 0}, {1, 4}, {3, 4},
                                                 {4, 4}, {5, 8}, {0xFFFFFFFDu, 0x100000000u}};
  for (const auto& [x, want] : cases) EXPECT_EQ(align4(x), want) << x;
}

}  // namespace
