// unpack on archives the tests build: output tree, exact stdout, statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/bytes.h"
#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/slz_fixtures.h"
#include "slz/slz.h"

namespace fs = std::filesystem;

namespace {

const char kAnalyzing[] = "\nAnalyzing files, please wait...\n";

using Tree = std::map<std::string, Bytes>;

void put_archive(const ScratchDir& dir, const FixtureArchive& archive,
                 const std::string& bin = "DATA.BIN", const std::string& tbl = "DATA.TBL") {
  dir.write(bin, archive.bin);
  dir.write(tbl, archive.tbl);
}

// The files below the directory `sub` ("DATA"), by relative path with "/",
// with their contents. Only that directory is read: the BIN beside it may be
// a sparse file of gigabytes.
Tree files_below(const ScratchDir& dir, const std::string& sub) {
  Tree out;
  if (!fs::is_directory(dir / sub)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir / sub)) {
    if (e.is_regular_file()) {
      out[fs::relative(e.path(), dir.path()).generic_string()] = read_file(e.path());
    }
  }
  return out;
}

// The stdout of a run that extracts `paths` in this order.
std::string extraction_output(const std::vector<std::string>& paths) {
  std::string out = kAnalyzing;
  for (const std::string& p : paths) out += "\n" + p;
  return out + "\n";
}

std::vector<std::string> keys_of(const Tree& tree) {
  std::vector<std::string> keys;
  for (auto& [k, v] : tree) keys.push_back(k);
  return keys;
}

TEST(ArchiveUnpack, EveryCategoryGoesToItsPlace) {
  // One stored entry per row of the category table, in its order.
  const char* names[] = {"MPG",  "ELF",  "TIM2", "TPK",  "SE2",  "SDT", "TMD",  "TDT", "EFFE",
                         "MGLK", "PAK1", "PAK0", "PAK4", "PAK3", "AT3", "X228", "MD1", "UNSORTED"};
  const char* paths[] = {"DATA/00.mpg",          "DATA/ELF/00001.irx",   "DATA/TIM2/00002.tm2",
                         "DATA/TPK/00003.tpk",   "DATA/SE2/00004.se2",   "DATA/SDT/00005.sdt",
                         "DATA/TMD/00006.tmd",   "DATA/TDT/00007.tdt",   "DATA/EFFE/00008.effe",
                         "DATA/MGLK/00009.mglk", "DATA/PAK1/00010.pak1", "DATA/PAK0/00011.pak0",
                         "DATA/PAK4/00012.pak4", "DATA/PAK3/00013.pak3", "DATA/AT3/00014.at3",
                         "DATA/X228/00015.228",  "DATA/MD1/00016.md1",   "DATA/UNSORTED/00017.bin"};
  std::vector<FixtureEntry> entries;
  Tree expected;
  std::vector<std::string> order;
  for (size_t k = 0; k < std::size(names); ++k) {
    Bytes content = content_for_category(names[k]);
    entries.push_back({content, {}});
    expected[paths[k]] = content;
    order.push_back(paths[k]);
  }
  ScratchDir dir;
  put_archive(dir, build_archive(entries));
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, extraction_output(order));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_below(dir, "DATA"), expected);
}

TEST(ArchiveUnpack, CompressedEntriesAreClassifiedByTheirDecodedBytes) {
  Bytes tim2 = content_for_category("TIM2");
  Bytes mglk = content_for_category("MGLK");
  Bytes tpk = content_for_category("TPK");
  // A pak1 whose last pair ends the table at byte 4092 of the first 4096
  // and whose length only the header tells: classifying it needs the whole
  // sample decoded from a stream longer than the sample.
  Bytes pak1;
  put_u32(pak1, 511);
  for (uint32_t k = 1; k < 1021; ++k) put_u32(pak1, 0x01010101u * (k % 200));
  put_u32(pak1, 5000);
  put_u32(pak1, 1000);
  put_bytes(pak1, pseudo_random_bytes(6000 - pak1.size(), 11));
  Bytes loose = literal_stream(1, tim2);
  loose.push_back(0);  // one byte more than the stream: stored, extracted raw
  Bytes type2 = literal_stream(2, tim2);
  std::vector<FixtureEntry> entries = {
      {literal_stream(1, tim2), {}},    // 0
      {slz_stream_of(3, mglk), {}},     // 1
      {slz_stream_of(0, tpk), {}},      // 2
      {literal_stream(3, pak1), {}},    // 3
      {slz_stream_of(1, Bytes{}), {}},  // 4: decodes to nothing
      {loose, {}},                      // 5
      {type2, {}},                      // 6: type 2 is never compressed
  };
  Tree expected = {
      {"DATA/TIM2/00000.tm2", tim2},      {"DATA/MGLK/00001.mglk", mglk},
      {"DATA/TPK/00002.tpk", tpk},        {"DATA/PAK1/00003.pak1", pak1},
      {"DATA/UNSORTED/00004.bin", {}},    {"DATA/UNSORTED/00005.bin", loose},
      {"DATA/UNSORTED/00006.bin", type2},
  };
  ScratchDir dir;
  put_archive(dir, build_archive(entries));
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out,
            extraction_output({"DATA/TIM2/00000.tm2", "DATA/MGLK/00001.mglk", "DATA/TPK/00002.tpk",
                               "DATA/PAK1/00003.pak1", "DATA/UNSORTED/00004.bin",
                               "DATA/UNSORTED/00005.bin", "DATA/UNSORTED/00006.bin"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_below(dir, "DATA"), expected);
}

// Stored entries whose category is decided by table words past their first
// 4096 bytes, and near misses that differ from them only there.
TEST(ArchiveUnpack, StoredTablesPastTheFirstBlockDecide) {
  // pak0: 1500 sizes of 1 after the count, summing with the table to 7504.
  Bytes pak0;
  put_u32(pak0, 1500);
  for (int k = 0; k < 1500; ++k) put_u32(pak0, 1);
  pak0.resize(7504, 0x33);
  Bytes not_pak0 = pak0;
  not_pak0[6000] = 2;  // the last size, word 1500
  // pak4: a table of 8192 bytes of offsets that never fall.
  Bytes pak4;
  put_u32(pak4, 8192);
  for (int k = 1; k < 2048; ++k) put_u32(pak4, 8192 + k);
  pak4.resize(20000, 0x44);
  Bytes not_pak4 = pak4;
  not_pak4[8000] = 0;  // word 2000 falls below word 1999
  ScratchDir dir;
  put_archive(dir, build_archive({{pak0, {}}, {not_pak0, {}}, {pak4, {}}, {not_pak4, {}}}));
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  const std::vector<std::string> order = {"DATA/PAK0/00000.pak0", "DATA/UNSORTED/00001.bin",
                                          "DATA/PAK4/00002.pak4", "DATA/UNSORTED/00003.bin"};
  EXPECT_EQ(r.out, extraction_output(order));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_below(dir, "DATA"),
            (Tree{{order[0], pak0}, {order[1], not_pak0}, {order[2], pak4}, {order[3], not_pak4}}));
}

TEST(ArchiveUnpack, EmptyEntriesLeaveGapsAndMpgNamesTakeTwoDigits) {
  std::vector<FixtureEntry> entries(100001);
  Bytes mpg = content_for_category("MPG");
  entries[0] = {content_for_category("TIM2"), {}};
  entries[7] = {mpg, {}};
  entries[123] = {mpg, {}};
  entries[100000] = {content_for_category("UNSORTED"), {}};
  ScratchDir dir;
  put_archive(dir, build_archive(entries));
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, extraction_output({"DATA/TIM2/00000.tm2", "DATA/07.mpg", "DATA/123.mpg",
                                      "DATA/UNSORTED/100000.bin"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(keys_of(files_below(dir, "DATA")),
            (std::vector<std::string>{"DATA/07.mpg", "DATA/123.mpg", "DATA/TIM2/00000.tm2",
                                      "DATA/UNSORTED/100000.bin"}));
}

struct PlaceCase {
  const char* name;
  std::string bin;
  std::string tbl;
  std::string out_dir;  // where the extracted files go
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class ArchiveUnpackPlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(ArchiveUnpackPlace, BaseDirectoryFollowsTheBinPath) {
  const PlaceCase& c = GetParam();
  if (testing_windows_build() && c.bin.back() == '.') {
    GTEST_SKIP() << "Windows drops the dots that end a file name";
  }
  Bytes tim2 = content_for_category("TIM2");
  ScratchDir dir;
  put_archive(dir, build_archive({{tim2, {}}}), c.bin, c.tbl);
  RunResult r = dir.run({"unpack", c.bin, c.tbl});
  std::string path = c.out_dir + "/TIM2/00000.tm2";
  EXPECT_EQ(r.out, extraction_output({path}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_below(dir, c.out_dir), (Tree{{path, tim2}}));
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveUnpack, ArchiveUnpackPlace,
    testing::Values(PlaceCase{"NoExtension", "DATA", "DATA.TBL", "DATA_"},
                    PlaceCase{"Subdirectory", "sub/DATA.BIN", "sub/DATA.TBL", "sub/DATA"},
                    PlaceCase{"DotInDirectory", "v1.2/DATA", "v1.2/DATA.TBL", "v1.2/DATA_"},
                    PlaceCase{"SeveralDots", "DATA.OLD.BIN", "x.tbl", "DATA.OLD"},
                    PlaceCase{"OnlyDots", "mods/v2/...", "mods/v2/DATA.TBL", "mods/v2/..._"},
                    PlaceCase{"DotsThenExtension", "mods/v2/..BIN", "mods/v2/DATA.TBL",
                              "mods/v2/..BIN_"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveUnpack, LongPathsAreNotCut) {
  // Windows hosts refuse paths past 260 characters themselves.
  if (testing_windows_build()) GTEST_SKIP() << "the host limits path lengths";
  const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e');
  Bytes tim2 = content_for_category("TIM2");
  ScratchDir dir;
  put_archive(dir, build_archive({{tim2, {}}}), deep + "/DATA.BIN", deep + "/DATA.TBL");
  RunResult r = dir.run({"unpack", deep + "/DATA.BIN", deep + "/DATA.TBL"});
  std::string path = deep + "/DATA/TIM2/00000.tm2";
  EXPECT_EQ(r.out, extraction_output({path}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_below(dir, deep + "/DATA"), (Tree{{path, tim2}}));
}

class ArchiveUnpackNoEntries : public testing::TestWithParam<size_t> {};

TEST_P(ArchiveUnpackNoEntries, PrintsOnlyTheProgressLine) {
  ScratchDir dir;
  Bytes tbl = tbl_bytes({{0x40, 1}, {0x80, 2}});
  tbl.resize(GetParam());
  dir.write("DATA.BIN", Bytes(0x80, 0x55));
  dir.write("DATA.TBL", tbl);
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kAnalyzing) + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"DATA.BIN", "DATA.TBL"}));
}

INSTANTIATE_TEST_SUITE_P(ArchiveUnpack, ArchiveUnpackNoEntries, testing::Values(0, 7, 8, 15));

TEST(ArchiveUnpack, MissingInputsAreReportedTblFirst) {
  ScratchDir dir;
  RunResult both = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(both.out, "\nCan't open file DATA.TBL\n");
  EXPECT_EQ(both.status, 1);

  dir.write("DATA.TBL", tbl_bytes({{0, 0}}));
  RunResult bin = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(bin.out, "\nCan't open file DATA.BIN\n");
  EXPECT_EQ(bin.status, 1);

  // A directory is a file that cannot be opened, on every host.
  fs::create_directory(dir / "DIR.BIN");
  RunResult directory = dir.run({"unpack", "DIR.BIN", "DATA.TBL"});
  EXPECT_EQ(directory.out, "\nCan't open file DIR.BIN\n");
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"DATA.TBL", "DIR.BIN/"}));
}

TEST(ArchiveUnpack, SecondRunKeepsEveryEditedFile) {
  ScratchDir dir;
  put_archive(dir, build_archive(sample_archive_entries()));
  RunResult first = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  ASSERT_EQ(first.status, 0);
  Tree extracted = files_below(dir, "DATA");
  ASSERT_EQ(extracted.size(), 8u);
  Tree edited_tree;
  std::string out(kAnalyzing);
  for (auto& [path, data] : extracted) {
    Bytes edited = data;  // longer than before: equal up to the old end
    edited.resize(data.size() + 100, 0x77);
    dir.write(path, edited);
    edited_tree[path] = edited;
  }
  // Each name as the first run printed it, in index order, and its message.
  std::istringstream names(first.out.substr(out.size()));
  for (std::string path; std::getline(names, path);) {
    if (path.empty()) continue;
    out += "\n" + path + "\nKept " + path +
           ": it differs from what this run would write there; move it away to extract it again";
  }
  RunResult second = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(second.out, out + "\n");
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(files_below(dir, "DATA"), edited_tree);
}

TEST(ArchiveUnpack, OutputThatCannotBeCreatedIsReportedAndTheRunGoesOn) {
  Bytes tim2 = content_for_category("TIM2");
  Bytes elf = content_for_category("ELF");
  ScratchDir dir;
  put_archive(dir, build_archive({{tim2, {}}, {elf, {}}}));
  fs::create_directories(dir / "DATA/TIM2/00000.tm2");
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kAnalyzing) +
                       "\nDATA/TIM2/00000.tm2\nCan't open file DATA/TIM2/00000.tm2"
                       "\nDATA/ELF/00001.irx\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_below(dir, "DATA"), (Tree{{"DATA/ELF/00001.irx", elf}}));
  EXPECT_TRUE(fs::is_directory(dir / "DATA/TIM2/00000.tm2"));
}

// An entry file that the host stops taking halfway (a file size limit, as
// a full disk would): reported, no file under its name (not even an
// earlier run's), and the next entry is written.
TEST(ArchiveUnpack, FailedWriteIsReportedAndLeavesNoFile) {
  if (testing_windows_build()) GTEST_SKIP() << "needs a file size limit";
  Bytes elf = content_for_category("ELF");
  Bytes tim2 = content_for_category("TIM2");
  tim2.resize(64 * 1024, 0x33);
  ScratchDir dir;
  put_archive(dir, build_archive({{tim2, {}}, {elf, {}}}));
  RunOptions limited;
  limited.file_size_limit = 16 * 1024;
  // Less than the BIN, which the program only reads.
  RunResult r = dir.run_with(limited, {"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kAnalyzing) +
                       "\nDATA/TIM2/00000.tm2\nCan't write file DATA/TIM2/00000.tm2"
                       "\nDATA/ELF/00001.irx\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("DATA/TIM2/00000.tm2"));
  EXPECT_EQ(files_below(dir, "DATA"), (Tree{{"DATA/ELF/00001.irx", elf}}));
}

TEST(ArchiveUnpack, EntryPastTheEndOfTheBinIsReportedAndSkipped) {
  Bytes tim2 = content_for_category("TIM2");
  Bytes elf = content_for_category("ELF");
  FixtureArchive archive = build_archive({{tim2, {}}, {elf, {}}, {Bytes(200, 0x55), {}}});
  archive.bin.resize(archive.bin.size() - 100);  // cuts entry 2 short
  ScratchDir dir;
  put_archive(dir, archive);
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kAnalyzing) +
                       "\nEntry 2 reaches past the end of DATA.BIN"
                       "\nDATA/TIM2/00000.tm2\nDATA/ELF/00001.irx\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_below(dir, "DATA"),
            (Tree{{"DATA/TIM2/00000.tm2", tim2}, {"DATA/ELF/00001.irx", elf}}));
}

TEST(ArchiveUnpack, DamagedStreamIsNamedAndLeavesNoFile) {
  // A header that promises 100 bytes in front of a body that holds 4.
  Bytes damaged = literal_stream(1, bytes_of("TIM2"));
  damaged[5] = 100;
  Bytes elf = content_for_category("ELF");
  ScratchDir dir;
  put_archive(dir, build_archive({{damaged, {}}, {elf, {}}}));
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kAnalyzing) +
                       "\nDATA/TIM2/00000.tm2\nDamaged SLZ stream in entry 0 of DATA.BIN"
                       "\nDATA/ELF/00001.irx\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_below(dir, "DATA"), (Tree{{"DATA/ELF/00001.irx", elf}}));
}

TEST(ArchiveUnpack, StoredEntryOverTheCopyBufferIsCopiedWholeInBoundedMemory) {
  constexpr uint64_t kSize = 100ull << 20;  // two full chunks and a part
  auto pieces = chunk_boundary_markers(kSize);
  ScratchDir dir;
  ASSERT_TRUE(write_sparse_file((dir / "DATA.BIN").string(), kSize, pieces));
  dir.write("DATA.TBL", tbl_bytes({{0, 0}, {static_cast<uint32_t>(kSize), 0}}));
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, extraction_output({"DATA/TIM2/00000.tm2"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(file_holds_pieces((dir / "DATA/TIM2/00000.tm2").string(), kSize, pieces));
  // One 48 MiB buffer and the program itself.
  if (!testing_windows_build()) {
    EXPECT_LT(r.peak_rss_kib, 64 * 1024);
  }
}

Bytes large_tim2_content(size_t size) { return offset_marked_zeros(size, "TIM2"); }

TEST(ArchiveUnpack, CompressedEntryLargerThanTheMemoryBoundIsDecodedWhole) {
  constexpr size_t kSize = 80u << 20;
  ScratchDir dir;
  ASSERT_TRUE(in_child([&] {
    put_archive(dir, build_archive({{slz_stream_of(1, large_tim2_content(kSize)), {}}}));
    return true;
  }));
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, extraction_output({"DATA/TIM2/00000.tm2"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      in_child([&] { return dir.read("DATA/TIM2/00000.tm2") == large_tim2_content(kSize); }));
  if (!testing_windows_build()) {
    EXPECT_LT(r.peak_rss_kib, 64 * 1024);
  }
}

TEST(ArchiveUnpack, DamageFoundAfterMuchIsWrittenLeavesNoFile) {
  // Sound tokens for 3 MiB under a header that promises one byte more: the
  // shortfall shows only at the end, after most of the file is written.
  Bytes stream = slz_stream_of(1, large_tim2_content(3u << 20));
  store_u32le(stream.data() + 5, (3u << 20) + 1);
  const Bytes elf = content_for_category("ELF");
  ScratchDir dir;
  put_archive(dir, build_archive({{stream, {}}, {elf, {}}}));
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kAnalyzing) +
                       "\nDATA/TIM2/00000.tm2\nDamaged SLZ stream in entry 0 of DATA.BIN"
                       "\nDATA/ELF/00001.irx\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_below(dir, "DATA"), (Tree{{"DATA/ELF/00001.irx", elf}}));
}

class ArchiveUnpackFar : public testing::TestWithParam<uint32_t> {};

TEST_P(ArchiveUnpackFar, EntriesBeyondTwoGiBAreReached) {
  // A stored and a compressed entry laid out from GetParam() on in a sparse
  // BIN; nothing lies in front of them.
  uint32_t base = GetParam();
  Bytes tim2 = content_for_category("TIM2");
  Bytes mglk = content_for_category("MGLK");
  FixtureArchive archive = build_archive({{tim2, {}}, {literal_stream(1, mglk), {}}});
  ScratchDir dir;
  ASSERT_TRUE(
      write_far_archive((dir / "DATA.BIN").string(), (dir / "DATA.TBL").string(), archive, base));
  RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, extraction_output({"DATA/TIM2/00000.tm2", "DATA/MGLK/00001.mglk"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_below(dir, "DATA"),
            (Tree{{"DATA/TIM2/00000.tm2", tim2}, {"DATA/MGLK/00001.mglk", mglk}}));
}

INSTANTIATE_TEST_SUITE_P(ArchiveUnpack, ArchiveUnpackFar,
                         testing::Values(0x80000000u, 0xFFFFFE00u));

}  // namespace
