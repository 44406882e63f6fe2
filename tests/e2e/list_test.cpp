// list on archives and containers the tests build: exact stdout, statuses,
// and that nothing is written.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <set>
#include <sstream>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace {

const char kArchiveHeader[] = "\nindex      offset      stored  form       content  type      file";
const char kContainerHeader[] = "\nnumber  kind          position      length     content  file";

std::string archive_row(int index, uint64_t offset, uint64_t stored, const char* form,
                        uint64_t content, const char* type, const char* file) {
  char line[512];
  std::snprintf(line, sizeof line,
                "\n%05i  %10" PRIu64 "  %10" PRIu64 "  %-6s  %10" PRIu64 "  %-8s  %s", index,
                offset, stored, form, content, type, file);
  return line;
}

// One entry of the listed archive and the row list must print for it.
struct ListedEntry {
  Bytes stored;
  const char* form;
  uint64_t content;
  const char* type;  // nullptr: empty
  const char* file;
};

TEST(ArchiveList, EveryContentTypeEmptyStoredAndCompressedEntries) {
  const Bytes pak1 = content_for_category("PAK1");
  const Bytes tim2 = content_for_category("TIM2");
  const Bytes mglk = content_for_category("MGLK");
  const Bytes tpk = content_for_category("TPK");
  const std::vector<ListedEntry> listed = {
      {{}, "empty", 0, nullptr, "-"},
      {content_for_category("MPG"), "stored", 64, "MPG", "DATA/01.mpg"},
      {content_for_category("ELF"), "stored", 64, "ELF", "DATA/ELF/00002.irx"},
      {tim2, "stored", 64, "TIM2", "DATA/TIM2/00003.tm2"},
      {tpk, "stored", 64, "TPK", "DATA/TPK/00004.tpk"},
      {content_for_category("SE2"), "stored", 64, "SE2", "DATA/SE2/00005.se2"},
      {content_for_category("SDT"), "stored", 64, "SDT", "DATA/SDT/00006.sdt"},
      {content_for_category("TMD"), "stored", 64, "TMD", "DATA/TMD/00007.tmd"},
      {content_for_category("TDT"), "stored", 64, "TDT", "DATA/TDT/00008.tdt"},
      {content_for_category("EFFE"), "stored", 64, "EFFE", "DATA/EFFE/00009.effe"},
      {mglk, "stored", 64, "MGLK", "DATA/MGLK/00010.mglk"},
      {pak1, "stored", 16, "PAK1", "DATA/PAK1/00011.pak1"},
      {content_for_category("PAK0"), "stored", 16, "PAK0", "DATA/PAK0/00012.pak0"},
      {content_for_category("PAK4"), "stored", 16, "PAK4", "DATA/PAK4/00013.pak4"},
      {content_for_category("PAK3"), "stored", 32, "PAK3", "DATA/PAK3/00014.pak3"},
      {content_for_category("AT3"), "stored", 32, "AT3", "DATA/AT3/00015.at3"},
      {content_for_category("X228"), "stored", 552, "X228", "DATA/X228/00016.228"},
      {content_for_category("MD1"), "stored", 64, "MD1", "DATA/MD1/00017.md1"},
      {content_for_category("UNSORTED"), "stored", 100, "UNSORTED", "DATA/UNSORTED/00018.bin"},
      {{}, "empty", 0, nullptr, "-"},
      // Compressed: the category comes from the decoded content, the
      // content size from the stream's header.
      {slz_stream_of(1, mglk), "slz1", 64, "MGLK", "DATA/MGLK/00020.mglk"},
      {slz_stream_of(3, tim2), "slz3", 64, "TIM2", "DATA/TIM2/00021.tm2"},
      {slz_stream_of(0, tpk), "slz0", 64, "TPK", "DATA/TPK/00022.tpk"},
      // A pak1 table must fit its decoded length, not the stream's.
      {slz_stream_of(1, pak1), "slz1", 16, "PAK1", "DATA/PAK1/00023.pak1"},
  };
  std::vector<FixtureEntry> entries;
  std::string expected = kArchiveHeader;
  uint64_t offset = 0;
  uint64_t stored_total = 0;
  uint64_t content_total = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    const ListedEntry& e = listed[i];
    entries.push_back({e.stored, {}});
    expected += archive_row(static_cast<int>(i), offset, e.stored.size(), e.form, e.content,
                            e.type ? e.type : "-", e.file);
    offset += (e.stored.size() + 63) / 64 * 64;
    stored_total += e.stored.size();
    content_total += e.content;
  }
  expected += "\nentries 24, non-empty 22, compressed 4, stored bytes " +
              std::to_string(stored_total) + ", content bytes " + std::to_string(content_total) +
              "\n";

  ScratchDir dir;
  const FixtureArchive archive = build_archive(entries);
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  const RunResult r = dir.run({"list", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"DATA.BIN", "DATA.TBL"}));

  // The files listed are the files unpack writes.
  ASSERT_EQ(dir.run({"unpack", "DATA.BIN", "DATA.TBL"}).status, 0);
  std::set<std::string> listed_files;
  std::set<std::string> written;
  for (const ListedEntry& e : listed) {
    if (e.type) listed_files.insert(e.file);
  }
  for (const auto& [name, content] : dir.tree()) {
    if (name.rfind("DATA/", 0) == 0) written.insert(name);
  }
  EXPECT_EQ(written, listed_files);
}

// The row format pinned down once, independently of the helper above.
TEST(ArchiveList, RowsAreAlignedColumns) {
  ScratchDir dir;
  const FixtureArchive archive = build_archive({{content_for_category("TIM2"), {}}});
  dir.write("v1.2/DATA.BIN", archive.bin);
  dir.write("v1.2/DATA.TBL", archive.tbl);
  const RunResult r = dir.run({"list", "v1.2/DATA.BIN", "v1.2/DATA.TBL"});
  EXPECT_EQ(r.out,
            std::string(kArchiveHeader) +
                "\n00000           0          64  stored          64  TIM2      "
                "v1.2/DATA/TIM2/00000.tm2"
                "\nentries 1, non-empty 1, compressed 0, stored bytes 64, content bytes 64\n");
  EXPECT_EQ(r.status, 0);
}

// Past index 99999 the index column widens for every row and the header,
// so that the columns stay in line.
TEST(ArchiveList, AnIndexPast99999WidensItsColumn) {
  std::vector<TblRecord> records(100000, TblRecord{0, 0});
  records.push_back({0, 0});   // entry 100000 holds the BIN's 64 bytes
  records.push_back({64, 0});  // terminator
  ScratchDir dir;
  dir.write("DATA.BIN", content_for_category("TIM2"));
  dir.write("DATA.TBL", tbl_bytes(records));
  const RunResult r = dir.run({"list", "DATA.BIN", "DATA.TBL"});
  std::string expected = "\nindex       offset      stored  form       content  type      file";
  for (int i = 0; i < 100000; ++i) {
    char row[96];
    std::snprintf(row, sizeof row,
                  "\n%05i            0           0  empty            0  -         -", i);
    expected += row;
  }
  expected +=
      "\n100000           0          64  stored          64  TIM2      DATA/TIM2/100000.tm2"
      "\nentries 100001, non-empty 1, compressed 0, stored bytes 64, content bytes 64\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
}

TEST(ArchiveList, AnIndexWithoutEntries) {
  ScratchDir dir;
  dir.write("DATA.BIN", {});
  dir.write("DATA.TBL", tbl_bytes({{0, 0}}));
  const RunResult r = dir.run({"list", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kArchiveHeader) +
                       "\nentries 0, non-empty 0, compressed 0, stored bytes 0, content bytes 0\n");
  EXPECT_EQ(r.status, 0);
}

// Entries past the end of a BIN cut short are reported as unpack reports
// them, and the listing goes on; the run fails. An index that cannot be the
// BIN's is refused before the header.
TEST(ArchiveList, UnreadableEntriesAreReportedAndFailTheRun) {
  Bytes bin = content_for_category("TIM2");
  bin.resize(128, 0);
  ScratchDir dir;
  dir.write("DATA.BIN", bin);
  // Entry 1 reaches past the end; entry 2 is empty, past the end too.
  dir.write("DATA.TBL", tbl_bytes({{0, 0}, {128, 0}, {4096, 0}, {4096, 0}}));
  RunResult r = dir.run({"list", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out,
            std::string(kArchiveHeader) +
                archive_row(0, 0, 128, "stored", 128, "TIM2", "DATA/TIM2/00000.tm2") +
                "\nEntry 1 reaches past the end of DATA.BIN" +
                archive_row(2, 4096, 0, "empty", 0, "-", "-") +
                "\nentries 3, non-empty 1, compressed 0, stored bytes 128, content bytes 128\n");
  EXPECT_EQ(r.status, 1);

  dir.write("DATA.TBL", tbl_bytes({{0, 0}, {128, 0}, {64, 0}, {4096, 0}}));
  r = dir.run({"list", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, "\nDATA.TBL cannot be the index of DATA.BIN: entry 1 ends before it starts\n");
  EXPECT_EQ(r.status, 1);
}

TEST(ArchiveList, MissingInputsAreNamedAsForUnpack) {
  ScratchDir dir;
  RunResult r = dir.run({"list", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, "\nCan't open file DATA.TBL\n");
  EXPECT_EQ(r.status, 1);
  dir.write("DATA.TBL", tbl_bytes({{0, 0}}));
  r = dir.run({"list", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, "\nCan't open file DATA.BIN\n");
  EXPECT_EQ(r.status, 1);
}

// Plain entries (one empty), SLZ entries of types 0 and 1, a nested pack of
// two pieces (types 0 and 3), and two chained entries, in the layout mglk
// writes. The streams are literal ones, so every position is fixed:
//   index_base 40 + 2 * 4 = 48; the tables end at 48 + 4 + 3 * 8 = 76
//   00 plain, 10 bytes at 76; 01 slz1, 9 + 2 * 9 = 27 bytes at 88
//   02 nested, 60 bytes at 116: table of 20, piece 0 (17 bytes) at +20,
//      piece 1 (9 + 9 = 18 bytes) at +40
//   middle block, 4 bytes at 176; chained 03 (slz0, 13 bytes) at 180,
//   chained 04 (empty) at 196
TEST(MglkList, PlainSlzAndNestedEntries) {
  MglkContents c;
  const Bytes tim = resource_with_magic("TIM2", 10, 1);
  c.indexed = {
      tim, literal_stream(1, resource_with_magic("TOD1RSCE", 16, 2)),
      nested_pack_of({literal_stream(0, bytes_of("anp3abcd")),
                      literal_stream(3, resource_with_magic(std::string_view("ORG\0", 4), 8, 3))})};
  c.middle_block = bytes_of("MID!");
  c.chained = {literal_stream(0, bytes_of("EFFE")), {}};
  ScratchDir dir;
  dir.write("x.mglk", mglk_written_layout(c));
  const RunResult r = dir.run({"list", "x.mglk"});
  EXPECT_EQ(r.out, std::string(kContainerHeader) +
                       "\n00      plain               76          10          10  x/x_00.tm2"
                       "\n01      slz1                88          27          16  x/x_01.rsce"
                       "\n02      nested:2           116          60           -  -"
                       "\n02_00   slz0               136          17           8  x/x_02_00.anp"
                       "\n02_01   slz3               156          18           8  x/x_02_01.org"
                       "\n03      slz0               180          13           4  x/x_03.effe"
                       "\n04      plain              196           0           0  x/x_04.dat"
                       "\nentries 5, plain 2, SLZ 2, nested 1, pieces 2, stored bytes 110\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"x.mglk"}));

  // The files listed are the files unmglk writes.
  ASSERT_EQ(dir.run({"unmglk", "x.mglk"}).status, 0);
  EXPECT_EQ(dir.listing(),
            (std::vector<std::string>{"x.mglk", "x/", "x/x_00.tm2", "x/x_01.rsce", "x/x_02_00.anp",
                                      "x/x_02_01.org", "x/x_03.effe", "x/x_04.dat"}));
}

// Entry 100, a nested pack of 101 pieces, has the number 100_100: the
// number column widens to it for the header and every row.
TEST(MglkList, ANumberPastSixCharactersWidensItsColumn) {
  MglkContents c;
  c.indexed.resize(100);
  std::vector<Bytes> pieces;
  for (int k = 0; k < 101; ++k) pieces.push_back(literal_stream(0, bytes_of("piece")));
  c.indexed.push_back(nested_pack_of(pieces));
  ScratchDir dir;
  dir.write("x.mglk", mglk_written_layout(c));
  const RunResult r = dir.run({"list", "x.mglk"});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1 + 1 + 100 + 1 + 101 + 1u);
  EXPECT_EQ(lines[1], "number   kind          position      length     content  file");
  EXPECT_EQ(lines[2].substr(0, 20), "00       plain      ");
  EXPECT_EQ(lines[102].substr(0, 20), "100      nested:101 ");
  EXPECT_EQ(lines[103].substr(0, 20), "100_00   slz0       ");
  EXPECT_EQ(lines[203].substr(0, 20), "100_100  slz0       ");
  // Every row's kind starts where the header's does.
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find_first_not_of(' ', lines[i].find(' ')), 9u) << lines[i];
  }
}

}  // namespace
