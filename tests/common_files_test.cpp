#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/dir_snapshot.h"
#include "common/file_io.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/platform.h"
#include "fixtures/bytes.h"
#include "fixtures/test_dir.h"

namespace fs = std::filesystem;

namespace {

struct BaseNameCase {
  const char* path;
  const char* base;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const BaseNameCase& c, std::ostream* os) { *os << (*c.path ? c.path : "(empty)"); }

class BaseNameTest : public testing::TestWithParam<BaseNameCase> {};

TEST_P(BaseNameTest, MatchesTable) { EXPECT_EQ(base_name_of(GetParam().path), GetParam().base); }

INSTANTIATE_TEST_SUITE_P(
    Files, BaseNameTest,
    testing::Values(
        BaseNameCase{"DATA.BIN", "DATA"}, BaseNameCase{"C:\\GAME\\DATA.BIN", "C:\\GAME\\DATA"},
        BaseNameCase{"DATA", "DATA_"}, BaseNameCase{"DATA.", "DATA"}, BaseNameCase{"A.B.C", "A.B"},
        BaseNameCase{"old.dir/DATA", "old.dir/DATA_"}, BaseNameCase{"v1.2/DATA", "v1.2/DATA_"},
        BaseNameCase{"./DATA", "./DATA_"}, BaseNameCase{"../DATA", "../DATA_"},
        BaseNameCase{"v1.2\\DATA.BIN", "v1.2\\DATA"}, BaseNameCase{"sub/.BIN", "sub/.BIN_"},
        BaseNameCase{".BIN", ".BIN_"}, BaseNameCase{"sub/DATA.", "sub/DATA"}, BaseNameCase{"", "_"},
        BaseNameCase{"...", "..._"}, BaseNameCase{"mods/v2/...", "mods/v2/..._"},
        BaseNameCase{"..", ".._"}, BaseNameCase{".", "._"}, BaseNameCase{"sub\\..", "sub\\.._"},
        BaseNameCase{"..BIN", "..BIN_"}, BaseNameCase{"a..b", "a."}));

TEST(Files, BaseNameHasNoLengthLimit) {
  std::string dir(400, 'd');
  EXPECT_EQ(base_name_of(dir + "/x.bin"), dir + "/x");
}

// A file in memory-backed temporary storage filled with a known pattern.
FilePtr temp_file_with(const Bytes& data) {
  FilePtr f(std::tmpfile());
  EXPECT_TRUE(f);
  EXPECT_TRUE(write_all(f.get(), data));
  std::rewind(f.get());
  return f;
}

Bytes contents(FILE* f) {
  std::fflush(f);  // the length comes from the file system
  std::vector<uint8_t> out;
  EXPECT_TRUE(read_whole_file(f, out));
  return out;
}

// copy_range through a fresh buffer, the files named "src" and "dst".
const FailureKind* copy(uint64_t count, FILE* src, FILE* dst, CopyStats* stats = nullptr) {
  CopyBuffer buffer;
  const Failure f = copy_range(count, src, "src", dst, "dst", buffer, stats);
  if (f) {
    EXPECT_EQ(f.path, f.is(kCantRead) ? "src" : "dst");
  }
  return f.kind;
}

struct CopyCase {
  uint64_t count;
  uint64_t buffer_size;
  uint32_t chunks;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.count << " bytes"; }

class CopyRangeTest : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyRangeTest, ChunksAndBytes) {
  const CopyCase& c = GetParam();
  Bytes source = pseudo_random_bytes(static_cast<size_t>(c.count) + 100, 7);
  FilePtr src = temp_file_with(source);
  FilePtr dst(std::tmpfile());
  ASSERT_TRUE(plat_seek(src.get(), 50));
  CopyStats stats;
  EXPECT_EQ(copy(c.count, src.get(), dst.get(), &stats), nullptr);
  EXPECT_EQ(stats.buffer_size, c.buffer_size);
  EXPECT_EQ(stats.chunks, c.chunks);
  EXPECT_EQ(plat_tell(src.get()), static_cast<int64_t>(50 + c.count));
  Bytes copied = contents(dst.get());
  ASSERT_EQ(copied.size(), c.count);
  EXPECT_TRUE(std::equal(copied.begin(), copied.end(), source.begin() + 50));
}

INSTANTIATE_TEST_SUITE_P(Files, CopyRangeTest,
                         testing::Values(CopyCase{0, 0, 0}, CopyCase{1, 1, 1},
                                         CopyCase{kCopyChunkMax, kCopyChunkMax, 1},
                                         CopyCase{kCopyChunkMax + 1, kCopyChunkMax, 2}));

TEST(Files, CopyRangeZeroLeavesBothUnchanged) {
  FilePtr src = temp_file_with(bytes_of("abc"));
  FilePtr dst = temp_file_with(bytes_of("xyz"));
  EXPECT_EQ(copy(0, src.get(), dst.get()), nullptr);
  EXPECT_EQ(contents(src.get()), bytes_of("abc"));
  EXPECT_EQ(contents(dst.get()), bytes_of("xyz"));
}

TEST(Files, CopyRangeShortSourceWritesOnlyWhatWasRead) {
  FilePtr src = temp_file_with(bytes_of("hello"));
  FilePtr dst(std::tmpfile());
  CopyStats stats;
  EXPECT_EQ(copy(10, src.get(), dst.get(), &stats), &kCantRead);
  EXPECT_EQ(stats.bytes_written, 5u);
  EXPECT_EQ(contents(dst.get()), bytes_of("hello"));
}

TEST(Files, CopyRangeReportsFailedWrite) {
  FilePtr src = temp_file_with(bytes_of("hello"));
  const TestDir dir("files");
  const fs::path p = dir / "readonly-target";
  { FilePtr create(std::fopen(p.string().c_str(), "wb")); }
  FilePtr dst(std::fopen(p.string().c_str(), "rb"));  // not open for writing
  ASSERT_TRUE(dst);
  EXPECT_EQ(copy(5, src.get(), dst.get()), &kCantWrite);
  dst.reset();
  fs::remove(p);
}

// Inside a scratch directory that is the current directory, as the handlers
// see their relative paths.
class MakeParentDirsTest : public testing::Test {
 protected:
  TestDir dir_{"dirs", true};
};

TEST_F(MakeParentDirsTest, CreatesEveryPrefixButTheLast) {
  make_parent_dirs("OUT/TIM2/00003.tm2");
  EXPECT_TRUE(fs::is_directory("OUT/TIM2"));
  EXPECT_FALSE(fs::exists("OUT/TIM2/00003.tm2"));
}

TEST_F(MakeParentDirsTest, BothSeparatorsAndDoubledOnes) {
  make_parent_dirs("A\\B/C//D\\file");
#ifdef _WIN32
  EXPECT_TRUE(fs::is_directory("A/B/C/D"));
#else
  // On POSIX "\\" is a plain byte of a name, yet it still ends a prefix.
  EXPECT_TRUE(fs::is_directory("A"));
  EXPECT_TRUE(fs::is_directory("A\\B"));
  EXPECT_TRUE(fs::is_directory("A\\B/C"));
  EXPECT_TRUE(fs::is_directory("A\\B/C//D"));
#endif
  EXPECT_FALSE(fs::exists("A\\B/C//D\\file"));
}

TEST_F(MakeParentDirsTest, NoSeparatorCreatesNothing) {
  make_parent_dirs("file.bin");
  EXPECT_TRUE(fs::is_empty("."));
}

// The names of unfinished files fit in one file name whatever the name
// they are for: a long one loses its middle between two characters, keeps
// its start and its extension, and still reads as an unfinished file's.
TEST(Files, UnfinishedNamesFitAndStayApart) {
  const std::string id = "4294967295-18446744073709551615";
  EXPECT_EQ(unfinished_name(kTempPrefix, "00012.tm2", "4711-3"), "$$$TEMP$$$00012.tm2.4711-3");
  for (const std::string character : {"a", "\xE6\x97\xA5"}) {
    std::string base;
    while (base.size() < 250) base += character;
    SCOPED_TRACE(character);
    const std::string bin = unfinished_name(kCommitNewPrefix, "new_" + base + ".BIN", id);
    const std::string tbl = unfinished_name(kCommitNewPrefix, "new_" + base + ".TBL", id);
    EXPECT_LE(bin.size(), 255u);
    EXPECT_GT(bin.size(), 250u);
    EXPECT_NE(bin, tbl);
    EXPECT_TRUE(has_temp_name_form(bin, std::string(kCommitNewPrefix) + "new_"));
    const std::string tail = ".BIN." + id;
    ASSERT_EQ(bin.compare(bin.size() - tail.size(), tail.size(), tail), 0) << bin;
    // What stands between "new_" and the extension is whole characters.
    const size_t from = std::string(kCommitNewPrefix).size() + 4;
    const std::string kept = bin.substr(from, bin.size() - tail.size() - from);
    EXPECT_EQ(kept.size() % character.size(), 0u);
    for (size_t at = 0; at + character.size() <= kept.size(); at += character.size()) {
      EXPECT_EQ(kept.substr(at, character.size()), character) << at;
    }
  }
}

TEST(Files, FileNameStart) {
  EXPECT_EQ(file_name_start("DATA.BIN"), 0u);
  EXPECT_EQ(file_name_start("sub/DATA.BIN"), 4u);
  EXPECT_EQ(file_name_start("C:\\G\\DATA.BIN"), 5u);
  EXPECT_EQ(file_name_start("a/b\\"), 4u);
}

}  // namespace

// The directory listing only spares opens: a name it rules out must be one
// that no open could find.
TEST_F(MakeParentDirsTest, DirSnapshotRulesOutOnlyAbsentNames) {
  fs::create_directories("D/sub");
  for (const char* name : {"D/00001.tm2", "D/00002.AT3"}) {
    FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const DirSnapshot names = snapshot_dir("D");
  EXPECT_EQ(names.state, DirState::Listed);
  EXPECT_TRUE(may_hold(names, "00001.tm2"));
  EXPECT_TRUE(may_hold(names, "00001.TM2"));  // as a case-insensitive file system sees it
  EXPECT_TRUE(may_hold(names, "00002.at3"));
  EXPECT_TRUE(may_hold(names, "sub"));
  EXPECT_FALSE(may_hold(names, "00003.tm2"));
  EXPECT_FALSE(may_hold(names, "00001.tm"));

  // No directory: nothing below it can open.
  const DirSnapshot none = snapshot_dir("nowhere");
  EXPECT_EQ(none.state, DirState::Missing);
  EXPECT_FALSE(may_hold(none, "00001.tm2"));
}

// Names in any script are listed like ASCII ones and compared as the host's
// file systems compare them: Windows ignores case in every script, Linux
// only in ASCII (for case-insensitive mounts) and takes other bytes exactly.
TEST_F(MakeParentDirsTest, DirSnapshotTakesNamesInAnyScript) {
  fs::create_directories("D");
  for (const char* name :
       {"\u00e9t\u00e9.tm2", "\u0418\u0433\u0440\u0430_00.tm2", "\u30c7\u30fc\u30bf_01.dat",
        "Mix \u0418\u0433\u0440\u0430-\u30b2\u30fc\u30e0.bin"}) {
    FilePtr f = open_file(std::string("D/") + name, "wb");
    ASSERT_TRUE(f) << name;
  }
#ifdef _WIN32
  const bool any_case = true;
#else
  const bool any_case = false;
#endif
  struct Case {
    const char* name;
    bool may_be_there;
  };
  const Case cases[] = {
      {"\u00e9t\u00e9.tm2", true},
      {"\u00e9t\u00e9.TM2", true},
      {"\u00c9T\u00c9.tm2", any_case},
      {"ete.tm2", false},
      {"\u0418\u0433\u0440\u0430_00.tm2", true},
      {"\u0438\u0433\u0440\u0430_00.TM2", any_case},
      {"\u0418\u0413\u0420\u0410_00.tm2", any_case},
      {"\u0418\u0433\u0440\u0430_01.tm2", false},
      {"\u0418\u0433\u0440_00.tm2", false},
      {"\u30c7\u30fc\u30bf_01.DAT", true},
      {"\u30c7\u30fc\u30bf_02.dat", false},
      {"\u30c6\u30fc\u30bf_01.dat", false},
      {"mix \u0418\u0433\u0440\u0430-\u30b2\u30fc\u30e0.BIN", true},
      {"00003.tm2", false},
  };
  const DirSnapshot names = snapshot_dir("D");
  EXPECT_EQ(names.state, DirState::Listed);
  for (const Case& c : cases) EXPECT_EQ(may_hold(names, c.name), c.may_be_there) << c.name;
  // A name ruled out does not open. On Windows every name allowed here is
  // one of the files under another case, and opens.
  for (const Case& c : cases) {
    const bool opens = static_cast<bool>(open_file(std::string("D/") + c.name, "rb"));
    if (!c.may_be_there) {
      EXPECT_FALSE(opens) << c.name;
    }
    if (any_case) {
      EXPECT_EQ(opens, c.may_be_there) << c.name;
    }
  }
}
