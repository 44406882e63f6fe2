// pack on archives the tests build: the new pair, exact stdout, statuses and
// what a failed run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/bytes.h"
#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/slz_fixtures.h"
#include "slz/slz.h"

namespace fs = std::filesystem;

namespace {

// Printed once the inputs are open: the run with a missing BIN reports its error without this
// line.
const char kPleaseWait[] = "\nPlease wait...\n";

void put_archive(const ScratchDir& dir, const FixtureArchive& archive,
                 const std::string& bin = "DATA.BIN", const std::string& tbl = "DATA.TBL") {
  dir.write(bin, archive.bin);
  dir.write(tbl, archive.tbl);
}

// The stdout of a run that uses `replacements` in this order.
std::string pack_output(const std::vector<std::string>& replacements) {
  // Holds for successful runs. Each name is led by a newline and one more ends the text, so a run
  // without replacements prints "\nPlease wait...\n\n".
  std::string out = kPleaseWait;
  for (const std::string& p : replacements) out += "\n+ " + p;
  return out + "\n";
}

// Expects new_DATA.BIN and new_DATA.TBL to be `expected`, byte for byte.
void expect_new_pair(const ScratchDir& dir, const FixtureArchive& expected,
                     const std::string& bin = "new_DATA.BIN",
                     const std::string& tbl = "new_DATA.TBL") {
  // An ASSERT in a helper returns from the helper only; the calling test goes on to its next
  // check.
  ASSERT_TRUE(dir.exists(bin));
  ASSERT_TRUE(dir.exists(tbl));
  EXPECT_EQ(to_hex(dir.read(tbl)), to_hex(expected.tbl));
  // Compared as a plain truth value, so a large BIN is not dumped into the log when it differs.
  EXPECT_TRUE(dir.read(bin) == expected.bin) << "new BIN differs";
}

TEST(ArchivePack, WithoutReplacementsAPackWrittenPairIsReproduced) {
  // The second argument is the terminator's data word. A copied pair has to keep it, although no
  // entry stands behind it.
  FixtureArchive archive = build_archive(sample_archive_entries(), 0xCAFEBABE);
  ScratchDir dir;
  put_archive(dir, archive);
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, pack_output({}));
  EXPECT_EQ(r.status, 0);
  expect_new_pair(dir, archive);
  // The full listing also shows that no temporary file and no replacement folder were created.
  EXPECT_EQ(dir.listing(),
            (std::vector<std::string>{"DATA.BIN", "DATA.TBL", "new_DATA.BIN", "new_DATA.TBL"}));
}

TEST(ArchivePack, EntriesAreLaidOutAnewFromZero) {
  // The first entry starts at 0x100 behind bytes no entry owns, and the
  // third keeps a stream that the new BIN carries over undecoded.
  Bytes tim2 = content_for_category("TIM2");
  Bytes elf = content_for_category("ELF");
  // 23 bytes leave a pad of 64 - 23 = 41, the number added to 0x180 in the TBL below.
  Bytes stream = literal_stream(1, bytes_of("0123456789ab"));  // 23 bytes
  // These bytes belong to no entry, and none of them may reach the new BIN.
  Bytes bin(0x100, 0xEE);
  // The parts are appended without padding. The offsets 0x140 and 0x180 hold only because the TIM2
  // and ELF fixtures are 64 bytes each.
  put_bytes(bin, tim2);
  put_bytes(bin, elf);
  put_bytes(bin, stream);
  // Pads the stream with zeros from 0x197 to the next multiple of 64.
  bin.resize(0x1C0, 0);
  ScratchDir dir;
  dir.write("DATA.BIN", bin);
  // A record's first word is the offset plus the pad. Offsets are multiples of 64 and pads are
  // below 64, so the sum can be split again: 0x1A9 is 0x180 and 41.
  dir.write("DATA.TBL", tbl_bytes({{0x100, 1}, {0x140, 2}, {0x180 + 41, 3}, {0x1C0, 4}}));
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, pack_output({}));
  EXPECT_EQ(r.status, 0);
  // Moved to 0, 0x40 and 0x80, with the terminator at 0xC0. The data words 1 to 4 are arbitrary
  // and must be copied, not worked out from the bytes.
  expect_new_pair(dir, build_archive({{tim2, 1}, {elf, 2}, {stream, 3}}, 4));
}

TEST(ArchivePack, ReplacementsAreStoredOrEncodedAsTheOldEntryWas) {
  // Stored entries stand at 0, 4 and 5, and streams of types 1, 3 and 0 at 1 to 3. An entry with
  // an empty second field gets its data word from its own bytes.
  std::vector<FixtureEntry> old_entries = {
      {content_for_category("TIM2"), {}},
      {slz_stream_of(1, content_for_category("MGLK")), {}},
      {slz_stream_of(3, content_for_category("PAK3")), {}},
      {slz_stream_of(0, content_for_category("TPK")), {}},
      {content_for_category("ELF"), 0x12345678},  // copied: its word stays
      {content_for_category("UNSORTED"), {}},
  };
  Bytes new_tim2 = pseudo_random_bytes(100, 1);
  Bytes new_mglk = bytes_of("MGLK");
  // A long run after the four letters, so that encoding has something to shorten.
  new_mglk.resize(3004, 0x41);
  Bytes new_pak3 = pseudo_random_bytes(700, 2);
  Bytes new_tpk = bytes_of("iTPK new");
  // An SLZ stream for a stored entry is stored as it is, not decoded.
  Bytes new_raw = slz_stream_of(1, Bytes(500, 0x42));
  ScratchDir dir;
  put_archive(dir, build_archive(old_entries, 0xCAFEBABE));
  dir.write("DATA_FILES/00000.tm2", new_tim2);
  dir.write("DATA_FILES/00001.mglk", new_mglk);
  dir.write("DATA_FILES/00002.bin", new_pak3);
  dir.write("DATA_FILES/00003.tpk", new_tpk);
  // Number 4 gets no file. The ELF entry must therefore keep its given word, while every replaced
  // entry gets a new one.
  dir.write("DATA_FILES/00005.bin", new_raw);
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out,
            pack_output({"DATA_FILES/00000.tm2", "DATA_FILES/00001.mglk", "DATA_FILES/00002.bin",
                         "DATA_FILES/00003.tpk", "DATA_FILES/00005.bin"}));
  EXPECT_EQ(r.status, 0);
  // A stream's bytes 5..8 are its unpacked size, the replacement's length.
  expect_new_pair(dir, build_archive({{new_tim2, {}},
                                      {slz_stream_of(1, new_mglk), {}},
                                      {slz_stream_of(3, new_pak3), {}},
                                      {slz_stream_of(0, new_tpk), {}},
                                      {content_for_category("ELF"), 0x12345678},
                                      {new_raw, {}}},
                                     0xCAFEBABE));
}

TEST(ArchivePack, FirstUsableNameInTheOrderWins) {
  Bytes tim2 = content_for_category("TIM2");
  Bytes elf = content_for_category("ELF");
  Bytes first = bytes_of("the tm2 file");
  Bytes fallback = bytes_of("the irx file, tried after the mpg name");
  ScratchDir dir;
  // Entry 1 is empty and has the word 7, which has to survive in the new TBL.
  put_archive(dir, build_archive({{tim2, {}}, {Bytes{}, 7}, {elf, {}}}));
  dir.write("DATA_FILES/00000.tm2", first);
  // Names an entry that exists but has no data. The file is reported as passed over and the entry
  // stays empty.
  dir.write("DATA_FILES/00001.bin", bytes_of("for an empty entry: never used"));
  // A folder under a name that is tried earlier is not usable, so the search must go on to the irx
  // file instead of failing.
  fs::create_directories(dir / "DATA_FILES/00002.mpg");
  dir.write("DATA_FILES/00002.irx", fallback);
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  // The used files come first, then one line for each file or folder passed over, then their
  // number.
  EXPECT_EQ(r.out, std::string(kPleaseWait) +
                       "\n+ DATA_FILES/00000.tm2\n+ DATA_FILES/00002.irx"
                       "\n- DATA_FILES/00001.bin: entry 1 is empty and takes no file"
                       "\n- DATA_FILES/00002.mpg: a folder; pack takes only the files directly in "
                       "DATA_FILES"
                       "\nDATA_FILES: passed over 2\n");
  EXPECT_EQ(r.status, 0);
  expect_new_pair(dir, build_archive({{first, {}}, {Bytes{}, 7}, {fallback, {}}}));
}

// The parameter is the length in bytes of the replacement for entry 0.
class ArchivePackStoredLength : public testing::TestWithParam<size_t> {};

TEST_P(ArchivePackStoredLength, DataWordComesFromBytesFiveToEight) {
  size_t m = GetParam();
  Bytes replacement = pseudo_random_bytes(m, 5);
  Bytes elf = content_for_category("ELF");
  ScratchDir dir;
  // The old data is all 0x55, so its data word cannot be confused with the one expected from the
  // replacement.
  put_archive(dir, build_archive({{Bytes(100, 0x55), {}}, {elf, {}}}));
  dir.write("DATA_FILES/00000.bin", replacement);
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, pack_output({"DATA_FILES/00000.bin"}));
  EXPECT_EQ(r.status, 0);
  // Bytes 5 onward as far as they go, the rest zero.
  Bytes word(4, 0);
  // With m = 6 only word[0] is filled, with m = 8 three bytes, and from m = 9 on all four. For 1
  // and 5 the word stays zero.
  for (size_t k = 0; k < 4 && 5 + k < m; ++k) word[k] = replacement[5 + k];
  // The outer remainder turns a full 64 into no pad: m = 64 gives 0, m = 65 gives 63 and m = 1
  // gives 63.
  uint32_t pad = static_cast<uint32_t>((64 - m % 64) % 64);
  uint32_t next = static_cast<uint32_t>(m + pad);
  Bytes tbl = dir.read("new_DATA.TBL");
  // Three records of 8 bytes: two entries and the terminator.
  ASSERT_EQ(tbl.size(), 24u);
  // The first entry starts at 0, so its first word is the pad alone.
  EXPECT_EQ(load_tbl_record(tbl.data()).offset_pad, pad);
  EXPECT_EQ(load_tbl_record(tbl.data()).data_word, load_u32le(word.data()));
  EXPECT_EQ(load_tbl_record(tbl.data() + 8).offset_pad, next);
  // The ELF entry is 64 bytes and needs no pad, so the terminator lies 64 after its start.
  EXPECT_EQ(load_tbl_record(tbl.data() + 16).offset_pad, next + 64);
  expect_new_pair(dir, build_archive({{replacement, {}}, {elf, {}}}));
}

// Lengths on both sides of two limits: where the data word begins and is complete (5, 6, 8, 9),
// and where the pad drops to zero and starts again (63, 64, 65).
INSTANTIATE_TEST_SUITE_P(ArchivePack, ArchivePackStoredLength,
                         testing::Values(1, 5, 6, 8, 9, 63, 64, 65));

// An empty file is taken only for a stream whose content is empty, as
// unpack writes it (any other is refused).
TEST(ArchivePack, EmptyReplacementOfACompressedEntryIsAHeaderAlone) {
  Bytes tim2 = content_for_category("TIM2");
  ScratchDir dir;
  // The old stream must itself decode to nothing, or the empty replacement would be refused.
  Bytes stream = slz_stream_of(3, Bytes{});
  put_archive(dir, build_archive({{stream, {}}, {tim2, {}}}));
  dir.write("DATA_FILES/00000.mglk", Bytes{});
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, pack_output({"DATA_FILES/00000.mglk"}));
  EXPECT_EQ(r.status, 0);
  Bytes bin = dir.read("new_DATA.BIN");
  // Nine bytes of header and 55 of pad, then the 64 bytes of the TIM2 entry.
  ASSERT_EQ(bin.size(), 128u);
  // The type byte 03 is taken over from the old stream; the size fields after it are zero.
  EXPECT_EQ(to_hex(Bytes(bin.begin(), bin.begin() + 9)), "03 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Bytes(bin.begin() + 9, bin.begin() + 64), Bytes(55, 0));
  EXPECT_EQ(Bytes(bin.begin() + 64, bin.end()), tim2);
  // size 9, pad 55, data word 0; the next entry at 64.
  EXPECT_EQ(to_hex(dir.read("new_DATA.TBL")),
            to_hex(tbl_bytes({{55, 0}, {64, data_word_of(tim2)}, {128, 0}})));
}

struct ShortTblCase {
  const char* name;
  Bytes tbl;
  Bytes expected_tbl;
  // Most cases keep this text, and none of it may appear in the new BIN. Only the case that needs
  // an empty BIN sets its own.
  Bytes bin = bytes_of("never read");
};

// GoogleTest prints the parameter of a failed test; this shows the case's name instead of its raw
// bytes.
void PrintTo(const ShortTblCase& c, std::ostream* os) { *os << c.name; }

class ArchivePackShortTbl : public testing::TestWithParam<ShortTblCase> {};

TEST_P(ArchivePackShortTbl, WritesAnEmptyBin) {
  ScratchDir dir;
  dir.write("DATA.BIN", GetParam().bin);
  dir.write("DATA.TBL", GetParam().tbl);
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, pack_output({}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("new_DATA.BIN"), Bytes{});
  EXPECT_EQ(to_hex(dir.read("new_DATA.TBL")), to_hex(GetParam().expected_tbl));
}

// Takes its own copy, so the caller's TBL stays as it was. The tails used here are shorter than a
// record of 8 bytes.
Bytes with_tail(Bytes b, const char* tail) {
  put_text(b, tail);
  return b;
}

// Fewer than 8 bytes make no record, and the new TBL is empty. A single record is the terminator
// alone, which keeps its data word while its offset drops to 0. Three records with one offset are
// two empty entries and the terminator.
INSTANTIATE_TEST_SUITE_P(
    ArchivePack, ArchivePackShortTbl,
    testing::Values(
        ShortTblCase{"Empty", {}, {}}, ShortTblCase{"SevenBytes", bytes_of("1234567"), {}},
        // The terminator's offset becomes the new BIN's length.
        ShortTblCase{"OneRecord", tbl_bytes({{0x1234 + 5, 0xDEADBEEF}}),
                     tbl_bytes({{0, 0xDEADBEEF}})},
        ShortTblCase{"OneRecordAndARemainder", with_tail(tbl_bytes({{0x40, 0xDEADBEEF}}), "xyz"),
                     tbl_bytes({{0, 0xDEADBEEF}})},
        // Over a BIN that holds data, such an index is refused.
        ShortTblCase{"EmptyEntriesOfAnEmptyBin", tbl_bytes({{0x40, 1}, {0x40, 2}, {0x40, 3}}),
                     tbl_bytes({{0, 1}, {0, 2}, {0, 3}}), Bytes{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchivePack, RemainderOfTheTblIsNotCarriedOver) {
  FixtureArchive archive = build_archive(sample_archive_entries());
  ScratchDir dir;
  dir.write("DATA.BIN", archive.bin);
  // Three bytes after the last whole record. The expected TBL is the one without them.
  dir.write("DATA.TBL", with_tail(archive.tbl, "abc"));
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.status, 0);
  expect_new_pair(dir, archive);
}

TEST(ArchivePack, UnpackThenPackWithoutEditsIsAFixedPoint) {
  FixtureArchive archive = build_archive(sample_archive_entries());
  ScratchDir dir;
  put_archive(dir, archive);
  ASSERT_EQ(dir.run({"unpack", "DATA.BIN", "DATA.TBL"}).status, 0);
  // Every extracted file goes into the flat replacement directory, named
  // with five digits (unpack names MPG files with two).
  fs::create_directory(dir / "DATA_FILES");
  std::vector<std::string> used;
  // The files are moved to DATA_FILES, which lies outside the folder being walked, so none of them
  // is met twice.
  for (auto& e : fs::recursive_directory_iterator(dir / "DATA")) {
    if (!e.is_regular_file()) continue;
    // Short stems are filled with zeros on the left: "07" becomes "00007". The min keeps the count
    // from going below zero if a stem has more than five characters.
    std::string stem = e.path().stem().string();
    std::string name = std::string(5 - std::min<size_t>(5, stem.size()), '0') + stem +
                       e.path().extension().string();
    fs::rename(e.path(), dir / "DATA_FILES" / name);
    used.push_back("DATA_FILES/" + name);
  }
  // A directory walk has no fixed order. With five digits each, sorting by name is sorting by
  // entry, the order in which pack prints them.
  std::sort(used.begin(), used.end());
  // Makes sure that unpack really wrote files; with none moved, the run below would only copy the
  // archive and still match.
  ASSERT_EQ(used.size(), 8u);
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, pack_output(used));
  EXPECT_EQ(r.status, 0);
  // Holds only while the fixture's streams are exactly what the encoder builds, since every
  // compressed entry has been decoded and encoded again.
  expect_new_pair(dir, archive);
}

struct PlaceCase {
  const char* name;
  std::string bin;
  std::string tbl;
  // Path of the one edited file, below the replacement folder that belongs to `bin`.
  std::string replacement;
  std::string new_bin;
  std::string new_tbl;
  std::vector<std::string> listing;  // everything in the directory afterwards
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class ArchivePackPlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(ArchivePackPlace, NewPairLiesBesideTheOldOne) {
  const PlaceCase& c = GetParam();
  Bytes edited = bytes_of("an edited texture");
  ScratchDir dir;
  put_archive(dir, build_archive({{content_for_category("TIM2"), {}}}), c.bin, c.tbl);
  dir.write(c.replacement, edited);
  RunResult r = dir.run({"pack", c.bin, c.tbl});
  EXPECT_EQ(r.out, pack_output({c.replacement}));
  EXPECT_EQ(r.status, 0);
  expect_new_pair(dir, build_archive({{edited, {}}}), c.new_bin, c.new_tbl);
  EXPECT_EQ(dir.listing(), c.listing);
}

// The folder's name depends on the BIN's: "DATA.BIN" looks in "DATA_FILES", while "DATA", without
// an extension, looks in "DATA__FILES". In both cases the new files take the prefix "new_" on the
// file name, not on the path.
INSTANTIATE_TEST_SUITE_P(
    ArchivePack, ArchivePackPlace,
    testing::Values(PlaceCase{"Subdirectory",
                              "sub/DATA.BIN",
                              "sub/DATA.TBL",
                              "sub/DATA_FILES/00000.tm2",
                              "sub/new_DATA.BIN",
                              "sub/new_DATA.TBL",
                              {"sub/", "sub/DATA.BIN", "sub/DATA.TBL", "sub/DATA_FILES/",
                               "sub/DATA_FILES/00000.tm2", "sub/new_DATA.BIN", "sub/new_DATA.TBL"}},
                    PlaceCase{"NoExtension",
                              "DATA",
                              "DATA.TBL",
                              "DATA__FILES/00000.tm2",
                              "new_DATA",
                              "new_DATA.TBL",
                              {"DATA", "DATA.TBL", "DATA__FILES/", "DATA__FILES/00000.tm2",
                               "new_DATA", "new_DATA.TBL"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchivePack, NewBinThatCannotBeCreatedStopsTheRun) {
  ScratchDir dir;
  put_archive(dir, build_archive(sample_archive_entries()));
  // A folder under the output's name makes the file impossible to create, whatever rights the test
  // runs with.
  fs::create_directory(dir / "new_DATA.BIN");
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out,
            std::string(kPleaseWait) + "\nCan't write file new_DATA.BIN: it is a directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"DATA.BIN", "DATA.TBL", "new_DATA.BIN/"}));
}

// Found before anything is written: no new BIN is begun.
TEST(ArchivePack, NewTblThatCannotBeCreatedStopsTheRunBeforeTheBin) {
  ScratchDir dir;
  put_archive(dir, build_archive(sample_archive_entries()));
  dir.write("DATA_FILES/00000.tm2", bytes_of("edited"));
  fs::create_directory(dir / "new_DATA.TBL");
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out,
            std::string(kPleaseWait) + "\nCan't write file new_DATA.TBL: it is a directory\n");
  EXPECT_EQ(r.status, 1);
  // No new_DATA.BIN in the list: the TBL's name was found unusable before the BIN was begun.
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"DATA.BIN", "DATA.TBL", "DATA_FILES/",
                                                     "DATA_FILES/00000.tm2", "new_DATA.TBL/"}));
}

// A new BIN that the host stops taking halfway (a file size limit, as a
// full disk would): reported, and nothing is left.
TEST(ArchivePack, FailedWriteRemovesTheNewBin) {
  if (testing_windows_build()) GTEST_SKIP() << "needs a file size limit";
  ScratchDir dir;
  std::vector<FixtureEntry> entries = sample_archive_entries();
  // This entry alone takes the new BIN over the 16 KiB limit set below. The old pair is written by
  // the test itself, outside that limit.
  entries.push_back({Bytes(64 * 1024, 0x5A), {}});
  put_archive(dir, build_archive(entries));
  RunOptions limited;
  limited.file_size_limit = 16 * 1024;
  RunResult r = dir.run_with(limited, {"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kPleaseWait) + "\nCan't write file new_DATA.BIN\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"DATA.BIN", "DATA.TBL"}));
}

struct DamagedCase {
  const char* name;
  Bytes bin;
  Bytes tbl;
  // Begins with its own newline and has none at the end; the test adds the last one.
  std::string message;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class ArchivePackDamaged : public testing::TestWithParam<DamagedCase> {};

TEST_P(ArchivePackDamaged, StopsBeforeWritingAnything) {
  ScratchDir dir;
  dir.write("DATA.BIN", GetParam().bin);
  dir.write("DATA.TBL", GetParam().tbl);
  // A usable replacement is present, so the run stops because of the damage and not for want of
  // work.
  dir.write("DATA_FILES/00000.tm2", bytes_of("edited"));
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kPleaseWait) + GetParam().message + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("new_DATA.BIN"));
  EXPECT_FALSE(dir.exists("new_DATA.TBL"));
}

FixtureArchive three_entries() {
  return build_archive({{content_for_category("TIM2"), {}},
                        {content_for_category("ELF"), {}},
                        {Bytes(200, 0x55), {}}});
}

// Entry 2 starts at 128 and is 200 bytes long, so it ends at 328, past a BIN cut to 300 bytes.
INSTANTIATE_TEST_SUITE_P(ArchivePack, ArchivePackDamaged,
                         testing::Values(DamagedCase{
                             "EntryPastTheEnd", cut(three_entries().bin, 300), three_entries().tbl,
                             "\nEntry 2 reaches past the end of DATA.BIN"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchivePack, NewBinThatWouldReachFourGiBIsRefused) {
  // A sparse replacement that leaves exactly 64 bytes below 4 GiB, and an
  // entry of 64 bytes after it: the new BIN would end at 2^32.
  ScratchDir dir;
  put_archive(
      dir, build_archive({{content_for_category("TIM2"), {}}, {content_for_category("ELF"), {}}}));
  fs::create_directory(dir / "DATA_FILES");
  // 0xFFFFFFC0 is a multiple of 64 and needs no pad, so the ELF entry would start there. The
  // terminator would then be 2^32, one more than a 32-bit word holds. Being sparse, the file takes
  // hardly any disk space.
  ASSERT_TRUE(write_sparse_file((dir / "DATA_FILES/00000.bin").string(), 0xFFFFFFC0, {}));
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kPleaseWait) +
                       "\nnew_DATA.BIN would reach 4 GiB, more than a TBL can index\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("new_DATA.BIN"));
  EXPECT_FALSE(dir.exists("new_DATA.TBL"));
}

struct OverwriteCase {
  const char* name;
  std::string bin;
  std::string tbl;
  std::string link;  // made a hard link to the BIN when not empty
  std::string message;
};

void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class ArchivePackOverwrite : public testing::TestWithParam<OverwriteCase> {};

// A new file that names an input is refused before anything is written, and
// every input stays as it was.
TEST_P(ArchivePackOverwrite, IsRefusedBeforeAnythingIsWritten) {
  const OverwriteCase& c = GetParam();
  if (!c.link.empty() && testing_windows_build()) GTEST_SKIP() << "links made on the host";
  FixtureArchive archive = build_archive(sample_archive_entries());
  ScratchDir dir;
  put_archive(dir, archive, c.bin, c.tbl);
  // The replacement folder is named after the BIN without its extension, so "sub/new_D.TBL" gives
  // "sub/new_D_FILES".
  const std::string base = c.bin.substr(0, c.bin.rfind('.'));
  dir.write(base + "_FILES/00000.tm2", bytes_of("edited"));
  if (!c.link.empty()) fs::create_hard_link(dir / c.bin, dir / c.link);
  // Taken after the link and the replacement are in place, so the comparison covers everything
  // that the run could touch.
  const auto before = dir.tree();
  RunResult r = dir.run({"pack", c.bin, c.tbl});
  EXPECT_EQ(r.out, std::string(kPleaseWait) + c.message + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.tree(), before);
}

// In the first two cases "new_" put before one input gives the other input's name. In the linked
// case the names differ and only the file is the same, so comparing paths would not find it; the
// message then names the input that would be lost.
INSTANTIATE_TEST_SUITE_P(
    ArchivePack, ArchivePackOverwrite,
    testing::Values(
        OverwriteCase{"NewTblIsTheBin", "new_D.TBL", "D.TBL", "",
                      "\nCan't write file new_D.TBL: it would overwrite the input new_D.TBL"},
        OverwriteCase{"NewBinIsTheTbl", "D.BIN", "new_D.BIN", "",
                      "\nCan't write file new_D.BIN: it would overwrite the input new_D.BIN"},
        OverwriteCase{"NewTblLinkedToTheBin", "D.BIN", "D.TBL", "new_D.TBL",
                      "\nCan't write file new_D.TBL: it would overwrite the input D.BIN"},
        OverwriteCase{"InSubdirectory", "sub/new_D.TBL", "sub/D.TBL", "",
                      "\nCan't write file sub/new_D.TBL: it would overwrite the input "
                      "sub/new_D.TBL"}),
    [](const auto& info) { return std::string(info.param.name); });

// One file given as both BIN and TBL under two spellings: the new TBL would
// be written over the new BIN, which is then removed.
TEST(ArchivePack, NewTblOverTheNewBinIsRefused) {
  ScratchDir dir;
  // Empty, so that as a TBL it holds no records and as a BIN it needs none. Only the clash of the
  // two output names is left to stop the run.
  dir.write("E.BIN", Bytes{});
  RunResult r = dir.run({"pack", "E.BIN", "./E.BIN"});
  EXPECT_EQ(r.out,
            std::string(kPleaseWait) +
                "\nCan't write file ./new_E.BIN: it would overwrite the new BIN new_E.BIN\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"E.BIN"}));
}

TEST(ArchivePack, MissingBinIsReported) {
  ScratchDir dir;
  // A lone terminator, valid for an empty BIN, so the missing file is the only thing wrong.
  dir.write("DATA.TBL", tbl_bytes({{0, 0}}));
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, "\nCan't open file DATA.BIN\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"DATA.TBL"}));
}

TEST(ArchivePack, StoredEntryOverTheCopyBufferIsCopiedWholeInBoundedMemory) {
  constexpr uint64_t kSize = 100ull << 20;
  // Marked pieces in an otherwise empty file; a chunk that is dropped, repeated or misplaced while
  // copying shows up in them.
  auto pieces = chunk_boundary_markers(kSize);
  ScratchDir dir;
  ASSERT_TRUE(write_sparse_file((dir / "DATA.BIN").string(), kSize, pieces));
  // The size is a multiple of 64, so the pad is 0 and the terminator's first word is the size
  // itself.
  dir.write("DATA.TBL", tbl_bytes({{0, 0}, {static_cast<uint32_t>(kSize), 0}}));
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, pack_output({}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(file_holds_pieces((dir / "new_DATA.BIN").string(), kSize, pieces));
  EXPECT_EQ(dir.read("new_DATA.TBL"), dir.read("DATA.TBL"));
  if (!testing_windows_build()) {
    // The copy buffer and the program, far below the entry's 100 MiB; a
    // sanitizer's own shadow memory and allocator caches add about 13 MiB.
    EXPECT_LT(r.peak_rss_kib, (kSanitized ? 80 : 64) * 1024);
  }
}

TEST(ArchivePack, EntriesBeyondTwoGiBAreCopiedToTheFront) {
  // 2^31, the first offset that a signed 32-bit number cannot hold.
  constexpr uint32_t kBase = 0x80000000;
  std::vector<FixtureEntry> entries = {{content_for_category("TIM2"), {}},
                                       {literal_stream(3, content_for_category("MGLK")), {}}};
  // Built from offset 0. It supplies the bytes placed at kBase and is at the same time the
  // expected result, since pack moves the entries to the front.
  FixtureArchive archive = build_archive(entries);
  ScratchDir dir;
  ASSERT_TRUE(
      write_far_archive((dir / "DATA.BIN").string(), (dir / "DATA.TBL").string(), archive, kBase));
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, pack_output({}));
  EXPECT_EQ(r.status, 0);
  expect_new_pair(dir, archive);
}

}  // namespace
