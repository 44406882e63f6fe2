// Edits that a rebuild would shadow or drop are refused before anything is
// written: two files for one entry or piece, where either could be the
// edit, and an empty file for data that is not empty. pack, mglk and check
// print the same message and return 1, and nothing changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace {

struct PlacedFile {
  std::string name;
  Bytes content;
};

struct RefusedCase {
  const char* title;
  bool archive;  // pack DATA.BIN DATA.TBL, else mglk x.mglk
  std::vector<PlacedFile> placed;
  std::string message;  // without the leading "\n"
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.title; }

// 0 TIM2 stored, 1 empty, 2 SLZ type 1, 3 an SLZ stream of no content, 4
// stored.
FixtureArchive refused_archive() {
  return build_archive({{content_for_category("TIM2"), {}},
                        {{}, {}},
                        {slz_stream_of(1, slz_sample_text(200, 4)), {}},
                        {slz_stream_of(3, {}), {}},
                        {content_for_category("UNSORTED"), {}}});
}

// 00 plain TIM2, 01 nested pack of two pieces, 02 SLZ type 1, 03 plain and
// empty, 04 chained SLZ type 0.
Bytes refused_container() {
  MglkContents c;
  c.indexed = {resource_with_magic("TIM2", 40, 1),
               nested_pack_of({slz_stream_of(0, bytes_of("anp3 piece")),
                               slz_stream_of(3, slz_sample_runs(200, 3))}),
               slz_stream_of(1, slz_sample_text(300, 2)), Bytes{}};
  c.middle_block = bytes_of("MIDDLE");
  c.chained = {slz_stream_of(0, bytes_of("EFFE chained"))};
  return mglk_written_layout(c);
}

const Bytes kEdit = bytes_of("edited");

const std::vector<RefusedCase> kRefused = {
    {"TwoFilesForOneEntry",
     true,
     {{"DATA_FILES/00004.pak3", kEdit}, {"DATA_FILES/00004.pak1", kEdit}},
     "Two files for one entry: DATA_FILES/00004.pak1 and DATA_FILES/00004.pak3"},
    {"TwoFilesOfAnyCategories",
     true,
     {{"DATA_FILES/00000.bin", kEdit}, {"DATA_FILES/00000.irx", kEdit}},
     "Two files for one entry: DATA_FILES/00000.irx and DATA_FILES/00000.bin"},
    {"ThreeFilesNameTheFirstTwo",
     true,
     {{"DATA_FILES/00002.bin", kEdit},
      {"DATA_FILES/00002.mpg", kEdit},
      {"DATA_FILES/00002.tm2", kEdit}},
     "Two files for one entry: DATA_FILES/00002.mpg and DATA_FILES/00002.tm2"},
    {"TwoFilesBehindATakenOne",
     true,
     {{"DATA_FILES/00000.tm2", kEdit},
      {"DATA_FILES/00004.bin", kEdit},
      {"DATA_FILES/00004.md1", kEdit}},
     "Two files for one entry: DATA_FILES/00004.md1 and DATA_FILES/00004.bin"},
    {"EmptyFileForAStoredEntry",
     true,
     {{"DATA_FILES/00000.tm2", {}}},
     "Replacement DATA_FILES/00000.tm2 is empty, and the data it would replace is not"},
    {"EmptyFileForACompressedEntry",
     true,
     {{"DATA_FILES/00002.bin", {}}, {"DATA_FILES/00004.bin", kEdit}},
     "Replacement DATA_FILES/00002.bin is empty, and the data it would replace is not"},
    {"TwoFilesForOneResource",
     false,
     {{"x/x_02.rsce", kEdit}, {"x/x_02.dat", kEdit}},
     "Two files for one entry: x/x_02.rsce and x/x_02.dat"},
    {"TwoFilesForOnePiece",
     false,
     {{"x/x_01_00.anp", kEdit}, {"x/x_01_00.dat", kEdit}},
     "Two files for one piece: x/x_01_00.dat and x/x_01_00.anp"},
    {"EmptyFileForAPlainEntry",
     false,
     {{"x/x_00.tm2", {}}},
     "Replacement x/x_00.tm2 is empty, and the data it would replace is not"},
    {"EmptyFileForAnSlzEntry",
     false,
     {{"x/x_00.tm2", kEdit}, {"x/x_02.dat", {}}},
     "Replacement x/x_02.dat is empty, and the data it would replace is not"},
    {"EmptyFileForAPiece",
     false,
     {{"x/x_01_01.dat", {}}},
     "Replacement x/x_01_01.dat is empty, and the data it would replace is not"},
    {"EmptyFileForAChainedEntry",
     false,
     {{"x/x_04.effe", {}}},
     "Replacement x/x_04.effe is empty, and the data it would replace is not"},
};

class RefusedEdit : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedEdit, CheckAndTheRebuildRefuseAlikeAndWriteNothing) {
  const RefusedCase& c = GetParam();
  ScratchDir dir;
  if (c.archive) {
    const FixtureArchive archive = refused_archive();
    dir.write("DATA.BIN", archive.bin);
    dir.write("DATA.TBL", archive.tbl);
  } else {
    dir.write("x.mglk", refused_container());
  }
  for (const PlacedFile& p : c.placed) dir.write(p.name, p.content);
  const auto before = dir.tree();

  const std::vector<std::string> check =
      c.archive ? std::vector<std::string>{"check", "DATA.BIN", "DATA.TBL"}
                : std::vector<std::string>{"check", "x.mglk"};
  const std::vector<std::string> rebuild =
      c.archive ? std::vector<std::string>{"pack", "DATA.BIN", "DATA.TBL"}
                : std::vector<std::string>{"mglk", "x.mglk"};
  const RunResult checked = dir.run(check);
  EXPECT_EQ(checked.out, "\n" + c.message + "\n");
  EXPECT_EQ(checked.status, 1);
  const RunResult rebuilt = dir.run(rebuild);
  EXPECT_EQ(rebuilt.out,
            std::string(c.archive ? "\nPlease wait...\n" : "") + "\n" + c.message + "\n");
  EXPECT_EQ(rebuilt.status, 1);
  EXPECT_EQ(dir.tree(), before) << "nothing is written";
}

INSTANTIATE_TEST_SUITE_P(Refused, RefusedEdit, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.title); });

// An empty file is an edit like any other where the data it replaces is
// empty too: unmglk writes one for an empty entry, and unpack for a stream
// of no content.
TEST(RefusedEdit, EmptyFileForEmptyDataIsTaken) {
  ScratchDir dir;
  const FixtureArchive archive = refused_archive();
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  dir.write("DATA_FILES/00003.bin", {});
  RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, "\nPlease wait...\n\n+ DATA_FILES/00003.bin\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("new_DATA.BIN"), archive.bin);

  const Bytes container = refused_container();
  dir.write("x.mglk", container);
  dir.write("x/x_03.dat", {});
  r = dir.run({"check", "x.mglk"});
  EXPECT_EQ(r.out,
            "\n+ x/x_03.dat: entry 3, taken as it is\nx: taken 1, not taken 0"
            "\nx.mglk: entries 5, SLZ streams 4, damaged 0\n");
  EXPECT_EQ(r.status, 0);
  r = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(r.out, "\n+ x/x_03.dat\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("x.mglk"), container);
}

}  // namespace
