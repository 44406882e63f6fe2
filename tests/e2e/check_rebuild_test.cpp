// check against the rebuild that follows it, on directories that mix names
// the rebuild takes with names it passes over: every file check says the
// rebuild takes is what pack or mglk then takes, in the same order, and is
// what the rebuilt entry or piece holds; every other entry and piece holds
// what it held before.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace fs = std::filesystem;

namespace {

// An entry, or a piece of one (piece -1 for a whole entry).
using Target = std::pair<int, int>;

struct TakenLine {
  std::string path;
  Target target;
  bool operator==(const TakenLine&) const = default;
};

// The "+ PATH: entry N, ..." and "+ PATH: piece K of entry N, ..." lines of
// check.
std::vector<TakenLine> check_taken(const std::string& out) {
  static const std::regex line(R"(\+ (.+): (?:piece (\d+) of )?entry (\d+), .*)");
  std::vector<TakenLine> taken;
  std::istringstream in(out);
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    if (!std::regex_match(text, m, line)) continue;
    const int piece = m[2].matched ? std::stoi(m[2].str()) : -1;
    taken.push_back({m[1].str(), {std::stoi(m[3].str()), piece}});
  }
  return taken;
}

// The "+ PATH" lines of pack or mglk.
std::vector<std::string> rebuild_taken(const std::string& out) {
  std::vector<std::string> taken;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    if (text.rfind("+ ", 0) == 0) taken.push_back(text.substr(2));
  }
  return taken;
}

// The files unpack or unmglk wrote below `below`, by the entry (and piece)
// their names give: NNNNN.ext, NN.mpg, or PREFIX_NN.ext and PREFIX_NN_KK.ext.
std::map<Target, Bytes> contents_by_target(const ScratchDir& dir, const std::string& below) {
  static const std::regex name(R"((?:[a-z]+_)?(\d+)(?:_(\d+))?\.[a-z0-9]+)");
  std::map<Target, Bytes> contents;
  for (const auto& [path, bytes] : dir.tree(below)) {
    const std::string file = fs::path(path).filename().string();
    std::smatch m;
    EXPECT_TRUE(std::regex_match(file, m, name)) << path;
    const int piece = m[2].matched ? std::stoi(m[2].str()) : -1;
    contents[{std::stoi(m[1].str()), piece}] = bytes;
  }
  return contents;
}

// A directory to check and rebuild from: the files placed (a name ending in
// "/" places a folder), and whether the rebuild refuses it.
struct DirTable {
  const char* title;
  std::vector<std::string> placed;
  bool refused = false;
};

void PrintTo(const DirTable& c, std::ostream* os) { *os << c.title; }

void place(const ScratchDir& dir, const std::string& name) {
  if (name.back() == '/') {
    fs::create_directories(dir / name);
  } else {
    dir.write(name, bytes_of("edited " + name));
  }
}

// The last line of a run's output, without its "\n".
std::string last_line(const std::string& out) {
  if (out.size() < 2 || out.back() != '\n') return {};
  const size_t start = out.rfind('\n', out.size() - 2) + 1;  // npos + 1 is 0
  return out.substr(start, out.size() - 1 - start);
}

// What check promised, held against what the rebuild did: its "+" lines in
// order, and the content of every entry and piece afterwards (`before`
// unless check named a file for it). A rebuild that refuses must refuse in
// check too, with the same last message, and write nothing.
void expect_rebuild_as_checked(const ScratchDir& dir, const DirTable& table,
                               const RunResult& checked, const RunResult& rebuilt,
                               const std::map<Target, Bytes>& before,
                               const std::map<Target, Bytes>& after) {
  ASSERT_EQ(rebuilt.status, table.refused ? 1 : 0) << rebuilt.out;
  if (table.refused) {
    EXPECT_EQ(checked.status, 1);
    const std::string last = last_line(rebuilt.out);
    EXPECT_FALSE(last.empty());
    EXPECT_EQ(last_line(checked.out), last);
    EXPECT_EQ(check_taken(checked.out), std::vector<TakenLine>{});
    return;
  }
  const std::vector<TakenLine> promised = check_taken(checked.out);
  std::vector<std::string> promised_paths;
  std::map<Target, Bytes> expected = before;
  for (const TakenLine& t : promised) {
    promised_paths.push_back(t.path);
    expected[t.target] = dir.read(t.path);
  }
  EXPECT_EQ(rebuild_taken(rebuilt.out), promised_paths);
  EXPECT_EQ(after, expected);
}

// ---- Archives

// 0 TIM2 stored, 1 empty, 2 MGLK as SLZ type 1, 3 ELF stored, 4 TPK as SLZ
// type 0, 5 stored.
FixtureArchive table_archive() {
  return build_archive({{content_for_category("TIM2"), {}},
                        {{}, {}},
                        {slz_stream_of(1, content_for_category("MGLK")), {}},
                        {content_for_category("ELF"), {}},
                        {slz_stream_of(0, content_for_category("TPK")), {}},
                        {content_for_category("UNSORTED"), {}}});
}

const std::vector<DirTable> kArchiveTables = {
    {"StrayNames",
     {"DATA_FILES/00000.tm2", "DATA_FILES/00005 (copy).bin", "DATA_FILES/00005.txt",
      "DATA_FILES/00005", "DATA_FILES/notes.txt"}},
    {"WrongCase", {"DATA_FILES/00005.BIN", "DATA_FILES/00003.Irx", "DATA_FILES/00002.mglk"}},
    {"WrongDigitCount",
     {"DATA_FILES/05.mpg", "DATA_FILES/0003.irx", "DATA_FILES/000004.tpk", "DATA_FILES/00004.bin"}},
    {"Folders", {"DATA_FILES/00000.tm2/", "DATA_FILES/TIM2/00000.tm2", "DATA_FILES/00000.bin"}},
    {"SeveralExtensions",
     {"DATA_FILES/00003.irx", "DATA_FILES/00003.tm2", "DATA_FILES/00002.bin"},
     true},
    {"PastTheLastAndEmpty",
     {"DATA_FILES/00006.bin", "DATA_FILES/00001.bin", "DATA_FILES/00005.md1"}},
    {"Leftovers",
     {"DATA_FILES/$$$TEMP$$$00000.tm2.4711-2", "DATA_FILES/00000.tm2",
      "DATA_FILES/$$$NEW$$$new_DATA.BIN.4711-1", "DATA_FILES/$$$TEMP$$$00003.irx.4711-3/"}},
    {"EveryEntry",
     {"DATA_FILES/00000.bin", "DATA_FILES/00002.mglk", "DATA_FILES/00003.irx",
      "DATA_FILES/00004.tpk", "DATA_FILES/00005.bin"}},
};

class ArchiveAsChecked : public testing::TestWithParam<DirTable> {};

TEST_P(ArchiveAsChecked, PackTakesWhatCheckSays) {
  ScratchDir dir;
  const FixtureArchive archive = table_archive();
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  for (const std::string& name : GetParam().placed) place(dir, name);
  ASSERT_EQ(dir.run({"unpack", "DATA.BIN", "DATA.TBL"}).status, 0);
  const std::map<Target, Bytes> before = contents_by_target(dir, "DATA");

  const RunResult checked = dir.run({"check", "DATA.BIN", "DATA.TBL"});
  const RunResult packed = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  std::map<Target, Bytes> after;
  if (packed.status == 0) {
    ASSERT_EQ(dir.run({"unpack", "new_DATA.BIN", "new_DATA.TBL"}).status, 0);
    after = contents_by_target(dir, "new_DATA");
  } else {
    EXPECT_FALSE(dir.exists("new_DATA.BIN") || dir.exists("new_DATA.TBL"));
  }
  expect_rebuild_as_checked(dir, GetParam(), checked, packed, before, after);
}

INSTANTIATE_TEST_SUITE_P(Tables, ArchiveAsChecked, testing::ValuesIn(kArchiveTables),
                         [](const auto& info) { return std::string(info.param.title); });

// ---- Containers

const std::vector<DirTable> kContainerTables = {
    {"StrayNames", {"x/x_01.dat", "x/x_00 (copy).dat", "x/y_00.dat", "x/x_00.bin", "x/x_00"}},
    {"WrongCase", {"x/x_00.DAT", "x/X_01.dat", "x/x_02_00.dat"}},
    {"WrongDigitCount", {"x/x_0.dat", "x/x_001.dat", "x/x_2_01.dat", "x/x_03.effe"}},
    {"Folders", {"x/sub/x_00.dat", "x/x_04.rsce/", "x/x_04.dat"}},
    {"NestedPieces",
     {"x/x_02_00.anp", "x/x_02_01.org", "x/x_02.dat", "x/x_00_00.dat", "x/x_02_02.dat"}},
    {"SeveralExtensions", {"x/x_00.tm2", "x/x_00.org", "x/x_03.dat"}, true},
    {"SeveralExtensionsOfAPiece", {"x/x_02_01.dat", "x/x_02_01.org", "x/x_01.dat"}, true},
    {"Leftovers", {"x/$$$TEMP$$$x_00.tm2.4711-1", "x/x_00.tm2", "x/$$$TEMP$$$x_02_01.dat.4711-2"}},
    {"EveryEntryAndPiece",
     {"x/x_00.tm2", "x/x_01.dat", "x/x_02_00.anp", "x/x_02_01.dat", "x/x_03.effe", "x/x_04.dat"}},
};

class ContainerAsChecked : public testing::TestWithParam<DirTable> {};

TEST_P(ContainerAsChecked, MglkTakesWhatCheckSays) {
  ScratchDir dir;
  const Bytes container = check_container_fixture();
  dir.write("x.mglk", container);
  dir.write("old.mglk", container);
  for (const std::string& name : GetParam().placed) place(dir, name);
  ASSERT_EQ(dir.run({"unmglk", "old.mglk"}).status, 0);
  const std::map<Target, Bytes> before = contents_by_target(dir, "old");

  const RunResult checked = dir.run({"check", "x.mglk"});
  const RunResult rebuilt = dir.run({"mglk", "x.mglk"});
  std::map<Target, Bytes> after;
  if (rebuilt.status == 0) {
    fs::copy_file(dir / "x.mglk", dir / "new.mglk");
    ASSERT_EQ(dir.run({"unmglk", "new.mglk"}).status, 0);
    after = contents_by_target(dir, "new");
  } else {
    EXPECT_EQ(dir.read("x.mglk"), container);
  }
  expect_rebuild_as_checked(dir, GetParam(), checked, rebuilt, before, after);
}

INSTANTIATE_TEST_SUITE_P(Tables, ContainerAsChecked, testing::ValuesIn(kContainerTables),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
