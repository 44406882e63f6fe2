// Extracting again over an earlier extraction: unpack and unmglk never
// replace or remove a file that an earlier run left (it may hold edits),
// leave an equal one as it is, and never give one entry two files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace fs = std::filesystem;

namespace {

const char kAnalyzing[] = "\nAnalyzing files, please wait...\n";

std::string kept(const std::string& path) {
  return "\nKept " + path +
         ": it differs from what this run would write there; move it away to extract it again";
}

std::string left_out(const std::string& path, const std::string& earlier) {
  return "\nLeft out " + path + ": the earlier file " + earlier +
         " has the same number; move it away to extract this one";
}

// An archive of a TIM2, an empty entry and an ELF.
FixtureArchive three_entries() {
  return build_archive(
      {{content_for_category("TIM2"), {}}, {{}, {}}, {content_for_category("ELF"), {}}});
}

void put_archive(const ScratchDir& dir, const FixtureArchive& archive) {
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
}

// A time long past, set on every extracted file: a file the run replaced
// would have a new one.
const fs::file_time_type kLongAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

void age_files_below(const ScratchDir& dir, const std::string& sub) {
  for (auto& e : fs::recursive_directory_iterator(dir / sub)) {
    if (e.is_regular_file()) fs::last_write_time(e.path(), kLongAgo);
  }
}

void expect_aged_below(const ScratchDir& dir, const std::string& sub) {
  for (auto& e : fs::recursive_directory_iterator(dir / sub)) {
    if (e.is_regular_file()) {
      EXPECT_EQ(fs::last_write_time(e.path()), kLongAgo) << e.path();
    }
  }
}

TEST(EditsSafe, UnpackTwiceLeavesEveryFileAsItIs) {
  ScratchDir dir;
  put_archive(dir, build_archive(sample_archive_entries()));
  const RunResult first = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  ASSERT_EQ(first.status, 0);
  age_files_below(dir, "DATA");
  const auto tree = dir.tree();
  const RunResult second = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(dir.tree(), tree);
  expect_aged_below(dir, "DATA");
}

TEST(EditsSafe, UnmglkTwiceLeavesEveryFileAsItIs) {
  ScratchDir dir;
  dir.write("x.mglk", mglk_written_layout(sample_container_contents()));
  const RunResult first = dir.run({"unmglk", "x.mglk"});
  ASSERT_EQ(first.status, 0);
  age_files_below(dir, "x");
  const auto tree = dir.tree();
  const RunResult second = dir.run({"unmglk", "x.mglk"});
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(dir.tree(), tree);
  expect_aged_below(dir, "x");
}

// Edits that differ anywhere: in a byte, in length either way, or emptied.
struct EditCase {
  const char* name;
  Bytes (*edit)(Bytes);
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

const EditCase kEdits[] = {
    {"OneByte",
     [](Bytes b) {
       b[b.size() / 2] ^= 1;
       return b;
     }},
    {"LastByte",
     [](Bytes b) {
       b.back() ^= 0x80;
       return b;
     }},
    {"Longer",
     [](Bytes b) {
       b.push_back(0);
       return b;
     }},
    {"Shorter",
     [](Bytes b) {
       b.pop_back();
       return b;
     }},
    {"Emptied", [](Bytes) { return Bytes{}; }},
};

class EditedFile : public testing::TestWithParam<EditCase> {};

TEST_P(EditedFile, UnpackKeepsItAndGoesOn) {
  ScratchDir dir;
  put_archive(dir, three_entries());
  ASSERT_EQ(dir.run({"unpack", "DATA.BIN", "DATA.TBL"}).status, 0);
  const Bytes edited = GetParam().edit(dir.read("DATA/TIM2/00000.tm2"));
  dir.write("DATA/TIM2/00000.tm2", edited);
  fs::remove(dir / "DATA/ELF/00002.irx");
  const RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kAnalyzing) + "\nDATA/TIM2/00000.tm2" + kept("DATA/TIM2/00000.tm2") +
                       "\nDATA/ELF/00002.irx\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("DATA/TIM2/00000.tm2"), edited);
  EXPECT_EQ(dir.read("DATA/ELF/00002.irx"), content_for_category("ELF"));
}

TEST_P(EditedFile, UnmglkKeepsItAndGoesOn) {
  ScratchDir dir;
  MglkContents c;
  c.indexed = {slz_stream_of(1, resource_with_magic("TOD1RSCE", 3000, 5)), bytes_of("plain entry")};
  dir.write("x.mglk", mglk_written_layout(c));
  ASSERT_EQ(dir.run({"unmglk", "x.mglk"}).status, 0);
  const Bytes edited = GetParam().edit(dir.read("x/x_00.rsce"));
  dir.write("x/x_00.rsce", edited);
  fs::remove(dir / "x/x_01.dat");
  const RunResult r = dir.run({"unmglk", "x.mglk"});
  EXPECT_EQ(r.out, kept("x/x_00.rsce") + "\nx/x_01.dat\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("x/x_00.rsce"), edited);
  EXPECT_EQ(dir.read("x/x_01.dat"), bytes_of("plain entry"));
}

INSTANTIATE_TEST_SUITE_P(EditsSafe, EditedFile, testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged stream is reported as such, and the file of an earlier run at
// its name stays: it is not this run's, and may hold edits.
TEST(EditsSafe, DamagedStreamNeverRemovesAnEarlierFile) {
  Bytes damaged = literal_stream(1, bytes_of("TIM2 and then some"));
  damaged[5] = 100;  // promises 100 bytes, holds 18
  ScratchDir dir;
  put_archive(dir, build_archive({{damaged, {}}}));
  dir.write("DATA/TIM2/00000.tm2", bytes_of("TIM2 edited"));
  const RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kAnalyzing) +
                       "\nDATA/TIM2/00000.tm2\nDamaged SLZ stream in entry 0 of DATA.BIN\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("DATA/TIM2/00000.tm2"), bytes_of("TIM2 edited"));

  MglkContents c;
  c.indexed = {damaged};
  dir.write("x.mglk", mglk_written_layout(c));
  // What the stream holds before it breaks: equal as far as it goes.
  dir.write("x/x_00.tm2", bytes_of("TIM2 and then some"));
  const RunResult m = dir.run({"unmglk", "x.mglk"});
  EXPECT_EQ(m.out, "\nDamaged SLZ stream in entry 0 of x.mglk\n");
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(dir.read("x/x_00.tm2"), bytes_of("TIM2 and then some"));
}

// A newer archive whose entry 0 is now another category, and whose entry 1
// is now empty: the earlier files stay, the new one is not written beside
// them, and every other entry is extracted.
TEST(EditsSafe, UnpackNeverGivesAnEntryTwoFiles) {
  ScratchDir dir;
  put_archive(dir, three_entries());
  dir.write("DATA/PAK1/00000.pak1", bytes_of("from an older archive"));
  dir.write("DATA/UNSORTED/00001.bin", bytes_of("entry 1 was not empty"));
  dir.write("DATA/01.mpg", bytes_of("nor was it an MPG"));
  // Not a name unpack gives entry 2: neither kept nor in the way.
  dir.write("DATA/ELF/2.irx", bytes_of("another name"));
  const auto before = dir.tree();
  const RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kAnalyzing) +
                       left_out("DATA/TIM2/00000.tm2", "DATA/PAK1/00000.pak1") +
                       "\nKept DATA/01.mpg: entry 1 is empty now and gets no file; move it away" +
                       "\nDATA/ELF/00002.irx\n");
  EXPECT_EQ(r.status, 1);
  auto want = before;
  want["DATA/ELF/00002.irx"] = content_for_category("ELF");
  EXPECT_EQ(dir.tree(), want);
}

// A resource file under a name mglk would also take for the same entry or
// piece keeps the new one out, whatever the order of the extensions.
TEST(EditsSafe, UnmglkNeverGivesANumberTwoFiles) {
  ScratchDir dir;
  MglkContents c;
  c.indexed = {bytes_of("TIM2 now"), bytes_of("plain")};
  dir.write("x.mglk", mglk_written_layout(c));
  dir.write("x/x_00.tmas", bytes_of("last in the lookup order"));
  dir.write("x/x_01.rsce", bytes_of("first in the lookup order"));
  dir.write("x/x_01_00.dat", bytes_of("a piece name: mglk takes none for entry 1"));
  const auto before = dir.tree();
  const RunResult r = dir.run({"unmglk", "x.mglk"});
  EXPECT_EQ(r.out,
            left_out("x/x_00.tm2", "x/x_00.tmas") + left_out("x/x_01.dat", "x/x_01.rsce") + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.tree(), before);
}

// What a killed run can leave beside its outputs: its temporary files, cut
// short. A run over them writes what it writes in a clean directory, takes
// none of them for an earlier file of an entry (not even the one of an
// entry that is empty now), and leaves each as it is.
struct LeftoverCase {
  const char* title;
  std::vector<std::string> args;
  std::vector<std::string> leftovers;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.title; }

const std::vector<LeftoverCase> kLeftovers = {
    {"Unpack",
     {"unpack", "DATA.BIN", "DATA.TBL"},
     {"DATA/TIM2/$$$TEMP$$$00000.tm2.4711-1", "DATA/UNSORTED/$$$TEMP$$$00001.bin.4711-2",
      "DATA/ELF/$$$TEMP$$$00002.irx.4711-3"}},
    {"Unmglk",
     {"unmglk", "x.mglk"},
     {"x/$$$TEMP$$$x_00.tm2.4711-1", "x/$$$TEMP$$$x_01.dat.4711-2"}},
};

class Leftovers : public testing::TestWithParam<LeftoverCase> {};

TEST_P(Leftovers, AreNeitherEarlierFilesNorInTheWay) {
  const LeftoverCase& c = GetParam();
  auto inputs = [](const ScratchDir& dir) {
    put_archive(dir, three_entries());
    MglkContents container;
    container.indexed = {content_for_category("TIM2"), bytes_of("plain")};
    dir.write("x.mglk", mglk_written_layout(container));
  };
  ScratchDir clean;
  inputs(clean);
  const RunResult want = clean.run(c.args);
  ASSERT_EQ(want.status, 0) << want.out;

  ScratchDir dir;
  inputs(dir);
  for (const std::string& name : c.leftovers) dir.write(name, bytes_of("cut sh"));
  const RunResult r = dir.run(c.args);
  EXPECT_EQ(r.out, want.out);
  EXPECT_EQ(r.status, 0);
  auto tree = clean.tree();
  for (const std::string& name : c.leftovers) tree[name] = bytes_of("cut sh");
  EXPECT_EQ(dir.tree(), tree);
}

INSTANTIATE_TEST_SUITE_P(EditsSafe, Leftovers, testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.title); });

// The comparison streams both sides: an equal earlier file of 100 MiB
// costs no more memory than writing it did.
TEST(EditsSafe, LargeEqualFileIsComparedInBoundedMemory) {
  constexpr uint64_t kSize = 100ull << 20;
  const auto pieces = chunk_boundary_markers(kSize);
  ScratchDir dir;
  ASSERT_TRUE(write_sparse_file((dir / "DATA.BIN").string(), kSize, pieces));
  dir.write("DATA.TBL", tbl_bytes({{0, 0}, {static_cast<uint32_t>(kSize), 0}}));
  ASSERT_EQ(dir.run({"unpack", "DATA.BIN", "DATA.TBL"}).status, 0);
  const RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kAnalyzing) + "\nDATA/TIM2/00000.tm2\n");
  EXPECT_EQ(r.status, 0);
  if (!testing_windows_build()) {
    EXPECT_LT(r.peak_rss_kib, 64 * 1024);
  }
  // One byte changed near the end is found.
  {
    FILE* f = std::fopen((dir / "DATA/TIM2/00000.tm2").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(kSize - 3), SEEK_SET);
    std::fputc('!', f);
    std::fclose(f);
  }
  const RunResult edited = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(edited.out,
            std::string(kAnalyzing) + "\nDATA/TIM2/00000.tm2" + kept("DATA/TIM2/00000.tm2") + "\n");
  EXPECT_EQ(edited.status, 1);
}

}  // namespace
