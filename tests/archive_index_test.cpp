// The TBL index, the entry table and the compression probe.
#include "archive/archive_index.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/file_io.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/bytes.h"

namespace {

FilePtr temp_file_with(const Bytes& data) {
  FilePtr f(std::tmpfile());
  EXPECT_TRUE(f);
  EXPECT_TRUE(write_all(f.get(), data));
  std::fflush(f.get());
  std::rewind(f.get());
  return f;
}

Failure load_index(const Bytes& tbl, uint64_t bin_length, std::vector<ArchiveEntry>& entries) {
  const InputFile f{temp_file_with(tbl), "t.TBL"};
  return load_archive_index(f, bin_length, "t.BIN", entries);
}

// The table of an index that loads, for a BIN that holds all it describes.
std::vector<ArchiveEntry> index_of(const Bytes& tbl) {
  std::vector<ArchiveEntry> entries;
  EXPECT_FALSE(load_index(tbl, UINT64_MAX, entries));
  return entries;
}

// Records 64 bytes apart with distinct data words, cut to `length` bytes.
Bytes tbl_of_length(size_t length) {
  std::vector<TblRecord> records;
  for (uint32_t k = 0; k * kTblRecordSize < length + kTblRecordSize; ++k) {
    records.push_back({64 * k, 0xA0000000u + k});
  }
  Bytes tbl = tbl_bytes(records);
  tbl.resize(length);
  return tbl;
}

class TblLengthTest : public testing::TestWithParam<size_t> {};

TEST_P(TblLengthTest, RowsAreLengthDividedByEightRemainderIgnored) {
  size_t length = GetParam();
  std::vector<ArchiveEntry> entries = index_of(tbl_of_length(length));
  ASSERT_EQ(entries.size(), length / 8);
  EXPECT_EQ(entry_count(entries), length < 8 ? 0u : length / 8 - 1);
  for (size_t k = 0; k < entries.size(); ++k) {
    EXPECT_EQ(entry_offset(entries[k]), 64 * k);
    EXPECT_EQ(entries[k].data_word, 0xA0000000u + k);
    EXPECT_FALSE(entries[k].compressed);
    if (k + 1 < entries.size()) {
      EXPECT_EQ(entries[k].size, 64u);
    }
  }
}

// 0..7: no rows; 8..15: the terminator alone; 8k + r for k = 3.
INSTANTIATE_TEST_SUITE_P(ArchiveIndex, TblLengthTest,
                         testing::Values(0, 1, 7, 8, 9, 15, 16, 24, 25, 28, 31, 32));

TEST(ArchiveIndex, SizesComeFromNeighboursWithoutPadBits) {
  std::vector<ArchiveEntry> entries = index_of(tbl_bytes({
      {0x00 + 5, 1},   // 59 bytes and 5 of pad
      {0x40, 2},       // same offset as the next: empty
      {0x40, 3},       // 64 bytes
      {0x80 + 63, 4},  // 1 byte and 63 of pad
      {0xC0, 5},       // terminator
  }));
  ASSERT_EQ(entries.size(), 5u);
  struct Expected {
    uint32_t offset;
    uint32_t pad;
    uint32_t size;
  };
  const Expected expected[] = {{0x00, 5, 59}, {0x40, 0, 0}, {0x40, 0, 64}, {0x80, 63, 1}};
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(entry_offset(entries[k]), expected[k].offset);
    EXPECT_EQ(entry_pad(entries[k]), expected[k].pad);
    EXPECT_EQ(entries[k].size, expected[k].size);
    EXPECT_EQ(entries[k].offset_pad, expected[k].offset + expected[k].pad);
    EXPECT_EQ(entries[k].data_word, k + 1);
  }
  EXPECT_EQ(entry_offset(entries[4]), 0xC0u);
}

TEST(ArchiveIndex, SizesUseTheWholeUnsignedRange) {
  std::vector<ArchiveEntry> entries =
      index_of(tbl_bytes({{0, 0}, {0xC0000000, 0}, {0xFFFFFF00, 0}, {0xFFFFFFC0 + 63, 0}}));
  EXPECT_EQ(entries[0].size, 0xC0000000u);
  EXPECT_EQ(entries[1].size, 0x3FFFFF00u);
  EXPECT_EQ(entries[2].size, 0xC0u);
  EXPECT_EQ(entry_offset(entries[3]), 0xFFFFFFC0u);
  EXPECT_EQ(entry_pad(entries[3]), 63u);
}

// Which indexes cannot belong to a BIN of the given length, and which pass.
struct BelongCase {
  const char* name;
  Bytes tbl;
  uint64_t bin_length;
  const FailureKind* kind;  // null: the index loads
  int entry;                // checked when it names one
};

void PrintTo(const BelongCase& c, std::ostream* os) { *os << c.name; }

class IndexBelongsTest : public testing::TestWithParam<BelongCase> {};

TEST_P(IndexBelongsTest, RefusedOnlyWhenItCannotBelong) {
  const BelongCase& c = GetParam();
  std::vector<ArchiveEntry> entries;
  const Failure r = load_index(c.tbl, c.bin_length, entries);
  EXPECT_EQ(r.kind, c.kind);
  if (c.kind) {
    EXPECT_EQ(r.path, "t.TBL");
    EXPECT_EQ(r.other, "t.BIN");
    EXPECT_EQ(r.entry, c.entry);
  } else {
    EXPECT_EQ(entries.size(), c.tbl.size() / kTblRecordSize);
  }
}

// Bytes that are no index: what a BIN's first bytes look like read as one.
Bytes bin_read_as_tbl() {
  Bytes b = content_for_category("TIM2");
  put_bytes(b, content_for_category("ELF"));
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveIndex, IndexBelongsTest,
    testing::Values(
        BelongCase{"Valid", tbl_bytes({{0, 0}, {64 + 5, 0}, {128, 0}}), 128, nullptr, 0},
        // Cut short, even before its first entry ends: the handlers report
        // what does not fit.
        BelongCase{"BinCutShort", tbl_bytes({{0, 0}, {64, 0}, {128, 0}}), 70, nullptr, 0},
        BelongCase{"BinCutInsideTheFirstEntry", tbl_bytes({{0, 0}, {64, 0}}), 1, nullptr, 0},
        BelongCase{"BinLongerThanTheIndex", tbl_bytes({{0, 0}, {64, 0}}), 4096, nullptr, 0},
        // Empty entries lie anywhere, the BIN's end included.
        BelongCase{"EmptyEntriesPastTheEnd", tbl_bytes({{0x1000, 0}, {0x1000, 0}, {0x1000, 0}}), 0,
                   nullptr, 0},
        // Entries that are all empty describe none of a BIN that holds data.
        BelongCase{"AllEmptyOverData", tbl_bytes({{0, 0}, {0, 0}, {0, 0}}), 64, &kIndexAllEmpty,
                   -1},
        BelongCase{"TerminatorAloneOverData", tbl_bytes({{0, 0}}), 64, nullptr, 0},
        BelongCase{"FirstDataStartsAtTheEnd", tbl_bytes({{0, 0}, {0, 0}, {64, 0}, {128, 0}}), 0,
                   &kIndexStartsPastEnd, 1},
        BelongCase{"FirstDataStartsPastTheEnd", tbl_bytes({{0x1000, 0}, {0x1040, 0}}), 0x0FFF,
                   &kIndexStartsPastEnd, 0},
        // Only the first entry with data must start inside; a later one
        // past the end is a BIN cut short.
        BelongCase{"LaterDataPastTheEnd", tbl_bytes({{0, 0}, {0x1000, 0}, {0x1040, 0}}), 64,
                   nullptr, 0},
        BelongCase{"OffsetsGoBack", tbl_bytes({{0x80, 0}, {0x00, 0}, {0x40, 0}}), UINT64_MAX,
                   &kIndexEndsBeforeStart, 0},
        BelongCase{"GoBackLater", tbl_bytes({{0, 0}, {64, 0}, {128, 0}, {64, 0}}), UINT64_MAX,
                   &kIndexEndsBeforeStart, 2},
        // Equal offsets, but the pad does not fit between them.
        BelongCase{"PadPastTheNextStart", tbl_bytes({{0x40 + 3, 0}, {0x40, 0}}), UINT64_MAX,
                   &kIndexEndsBeforeStart, 0},
        BelongCase{"TerminatorGoesBack", tbl_bytes({{0, 0}, {128, 0}, {64, 0}}), UINT64_MAX,
                   &kIndexEndsBeforeStart, 1},
        BelongCase{"BinReadAsTbl", bin_read_as_tbl(), 1 << 20, &kIndexStartsPastEnd, 0},
        // The filler behind "TIM2", read as records, repeats one offset whose
        // pad bits do not fit in front of the next.
        BelongCase{"BinReadAsTblOfAHugeBin", bin_read_as_tbl(), UINT64_MAX, &kIndexEndsBeforeStart,
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

// A file far larger than any index it could be is refused from its first
// records: a table for all its rows is never filled.
TEST(ArchiveIndex, RefusalComesBeforeTheWholeFileIsHeld) {
  Bytes tbl = tbl_bytes({{0, 0}, {64, 0}, {0, 0}});
  tbl.resize(64 << 20, 0x5A);  // 8 Mi rows
  std::vector<ArchiveEntry> entries;
  const Failure r = load_index(tbl, UINT64_MAX, entries);
  EXPECT_EQ(r.kind, &kIndexEndsBeforeStart);
  EXPECT_EQ(r.entry, 1);
  EXPECT_LT(entries.size(), 1024u);
}

struct ExtentCase {
  const char* name;
  uint32_t offset;
  uint32_t size;
  uint64_t bin_length;
  bool past_end;
};

void PrintTo(const ExtentCase& c, std::ostream* os) { *os << c.name; }

class EntryExtentTest : public testing::TestWithParam<ExtentCase> {};

TEST_P(EntryExtentTest, Classifies) {
  ArchiveEntry e;
  e.offset_pad = GetParam().offset;
  e.size = GetParam().size;
  EXPECT_EQ(entry_past_end_of(e, GetParam().bin_length), GetParam().past_end);
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveIndex, EntryExtentTest,
    testing::Values(ExtentCase{"Empty", 0x40, 0, 0, false},
                    ExtentCase{"EndsAtTheEnd", 0x40, 10, 0x4A, false},
                    ExtentCase{"OneBytePast", 0x40, 10, 0x49, true},
                    ExtentCase{"StartsPast", 0x80, 1, 0x40, true},
                    ExtentCase{"NearFourGiB", 0xFFFFFFC0, 0x3F, 0xFFFFFFFF, false},
                    ExtentCase{"NoWrapAtFourGiB", 0xFFFFFFC0, 0x41, 0x100000000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The probe on one entry at offset 0 whose size the TBL sets; the BIN holds
// `stored` and then 64 bytes of 0xEE, as if another entry followed.
struct ProbeCase {
  const char* name;
  Bytes stored;
  uint32_t size;
  bool compressed;
  uint8_t slz_type;  // checked only when compressed
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, FindsStreamsThatFillTheirEntry) {
  const ProbeCase& c = GetParam();
  Bytes bin = c.stored;
  bin.resize(bin.size() + 64, 0xEE);
  FilePtr f = temp_file_with(bin);
  uint32_t pad = (64 - c.size % 64) % 64;
  std::vector<ArchiveEntry> entries = index_of(tbl_bytes({{pad, 0}, {c.size + pad, 0}}));
  ASSERT_EQ(entries[0].size, c.size);
  ASSERT_TRUE(probe_compression(f.get(), entries));
  EXPECT_EQ(entries[0].compressed, c.compressed);
  if (c.compressed) {
    EXPECT_EQ(entries[0].slz_type, c.slz_type);
  }
}

// A header for a body of `packed` bytes, with the body itself when it is short.
Bytes header(uint8_t type, uint32_t packed, uint32_t unpacked) {
  Bytes out;
  put_u8(out, type);
  put_u32(out, packed);
  put_u32(out, unpacked);
  out.resize(out.size() + std::min<uint32_t>(packed, 64), 0x11);
  return out;
}

Bytes with_magic(Bytes stream) {
  Bytes out = bytes_of("SLZ");
  put_bytes(out, stream);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveIndex, ProbeTest,
    testing::Values(ProbeCase{"Type1Fills", header(1, 20, 99), 29, true, 1},
                    ProbeCase{"Type3Fills", header(3, 20, 99), 29, true, 3},
                    ProbeCase{"Type0WithEqualSizesFills", header(0, 20, 20), 29, true, 0},
                    ProbeCase{"Type0WithUnequalSizes", header(0, 20, 21), 29, false, 0},
                    ProbeCase{"Type1OneByteShort", header(1, 20, 99), 30, false, 0},
                    ProbeCase{"Type1OneByteOver", header(1, 20, 99), 28, false, 0},
                    ProbeCase{"Type3OneByteShort", header(3, 20, 99), 30, false, 0},
                    ProbeCase{"Type0OneByteOver", header(0, 20, 20), 28, false, 0},
                    ProbeCase{"Type2NeverCompressed", header(2, 20, 99), 29, false, 0},
                    ProbeCase{"Type4NeverCompressed", header(4, 20, 99), 29, false, 0},
                    ProbeCase{"MagicIsNotRecognised", with_magic(header(1, 20, 99)), 32, false, 0},
                    ProbeCase{"EmptyBodyFillsNine", header(1, 0, 0), 9, true, 1},
                    // P + 9 wraps to 8 in 32 bits: a short entry must stay stored.
                    ProbeCase{"PackedSizeNearFourGiB", header(1, 0xFFFFFFFF, 5), 8, false, 0},
                    ProbeCase{"PackedSizeNearFourGiBType0", header(0, 0xFFFFFFF8, 0xFFFFFFF8), 1,
                              false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveIndex, ProbeSkipsEmptyAndShortEntries) {
  // Entry 0 is empty although a header that fills 9 bytes sits at its offset;
  // entry 1 holds that header; entry 2 starts 3 bytes before the end of the
  // BIN, its header cut short; entry 3 lies wholly past the end.
  Bytes bin = header(1, 0, 0);
  bin.resize(64, 0);
  put_bytes(bin, hex_bytes("03 00 00"));
  FilePtr f = temp_file_with(bin);
  std::vector<ArchiveEntry> entries =
      index_of(tbl_bytes({{0, 0}, {0 + 55, 0}, {64, 0}, {128, 0}, {0x1000, 0}}));
  ASSERT_EQ(entries[0].size, 0u);
  ASSERT_EQ(entries[1].size, 9u);
  ASSERT_TRUE(probe_compression(f.get(), entries));
  EXPECT_FALSE(entries[0].compressed);
  EXPECT_TRUE(entries[1].compressed);
  EXPECT_FALSE(entries[2].compressed);
  EXPECT_FALSE(entries[3].compressed);
}

TEST(ArchiveIndex, ProbeSeeksEveryEntryWhereverItLies) {
  // The first entry starts behind a gap that holds a stream of its own,
  // which no entry describes; the second starts at 128.
  Bytes bin = literal_stream(3, bytes_of("abc"));  // 9 + 4 bytes
  bin.resize(64, 0);
  put_bytes(bin, literal_stream(1, bytes_of("abcdefghij")));  // 9 + 12 bytes
  bin.resize(128, 0);
  put_bytes(bin, literal_stream(3, bytes_of("abc")));
  FilePtr f = temp_file_with(bin);
  std::vector<ArchiveEntry> entries = index_of(tbl_bytes({{64 + 43, 0}, {128 + 51, 0}, {192, 0}}));
  ASSERT_EQ(entries[0].size, 21u);
  ASSERT_EQ(entries[1].size, 13u);
  ASSERT_TRUE(probe_compression(f.get(), entries));
  EXPECT_TRUE(entries[0].compressed);
  EXPECT_EQ(entries[0].slz_type, 1);
  EXPECT_TRUE(entries[1].compressed);
  EXPECT_EQ(entries[1].slz_type, 3);
}

TEST(ArchiveIndex, RecordsRoundTrip) {
  Bytes out;
  append_tbl_record(out, {0x12345678, 0x9ABCDEF0});
  EXPECT_EQ(to_hex(out), "78 56 34 12 f0 de bc 9a");
  TblRecord r = load_tbl_record(out.data());
  EXPECT_EQ(r.offset_pad, 0x12345678u);
  EXPECT_EQ(r.data_word, 0x9ABCDEF0u);
}

}  // namespace
