// What only a Windows build shows: "\\" separating directories in the paths
// given on the command line, and drive-letter paths. The tests run when
// SLZPACK_EXE names a .exe (driven through Wine); elsewhere "\\" is a plain
// byte of a file name and they are skipped.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/paths.h"
#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"

namespace {

using Tree = std::map<std::string, Bytes>;

std::string with_backslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The scratch directory as the Windows program sees it: Wine maps the Unix
// root to drive Z:.
std::string windows_path_of(const ScratchDir& dir) {
  return "Z:" + with_backslashes(dir.path().string());
}

Tree files_below(const ScratchDir& dir, const std::string& prefix) {
  Tree out;
  for (auto& [path, data] : dir.tree()) {
    if (path.rfind(prefix, 0) == 0) out[path] = data;
  }
  return out;
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// Contents whose bytes a text-mode stream would change: CR LF, lone LF,
// Ctrl-Z.
Bytes tim2_with_text_bytes() {
  Bytes content = content_for_category("TIM2");
  put_bytes(content, hex_bytes("0d 0a 0a 1a 0d 0a 00 1a 0d"));
  return content;
}

Bytes mglk_content() { return content_for_category("MGLK"); }

// A stored TIM2 entry and a compressed MGLK entry, so that both the copy and
// the decode paths read the BIN.
FixtureArchive two_entry_archive() {
  return build_archive({{tim2_with_text_bytes(), {}}, {literal_stream(1, mglk_content()), {}}});
}

class WindowsHost : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_windows_build())
      GTEST_SKIP() << "needs a Windows build: SLZPACK_EXE=.../slzpack.exe";
  }
};

struct SeparatorCase {
  const char* name;
  std::string dir;  // where the archive lies, with "/"
  std::string bin;  // the paths as given on the command line
  std::string tbl;
  std::string printed_base;  // the base name as the program prints it
};

void PrintTo(const SeparatorCase& c, std::ostream* os) { *os << c.name; }

class WindowsSeparators : public testing::TestWithParam<SeparatorCase> {
 protected:
  void SetUp() override {
    if (!testing_windows_build())
      GTEST_SKIP() << "needs a Windows build: SLZPACK_EXE=.../slzpack.exe";
  }
};

const SeparatorCase kSeparatorCases[] = {
    {"Backslashes", "sub", "sub\\DATA.BIN", "sub\\DATA.TBL", "sub\\DATA"},
    {"TwoLevels", "sub/deeper", "sub\\deeper\\DATA.BIN", "sub\\deeper\\DATA.TBL",
     "sub\\deeper\\DATA"},
    {"Mixed", "sub/deeper", "sub\\deeper/DATA.BIN", "sub/deeper\\DATA.TBL", "sub\\deeper/DATA"},
    {"DotBehindBackslash", "v1.2", "v1.2\\DATA", "v1.2\\DATA.TBL", "v1.2\\DATA_"},
};

TEST_P(WindowsSeparators, UnpackFindsInputsAndCreatesOutputDirectories) {
  const SeparatorCase& c = GetParam();
  FixtureArchive archive = two_entry_archive();
  ScratchDir dir;
  dir.write(c.dir + "/" + c.bin.substr(file_name_start(c.bin)), archive.bin);
  dir.write(c.dir + "/" + c.tbl.substr(file_name_start(c.tbl)), archive.tbl);

  RunResult r = dir.run({"unpack", c.bin, c.tbl});
  EXPECT_EQ(r.out,
            "\nAnalyzing files, please wait...\n"
            "\n" +
                c.printed_base +
                "/TIM2/00000.tm2"
                "\n" +
                c.printed_base + "/MGLK/00001.mglk\n");
  EXPECT_EQ(r.status, 0);
  // The same files as the base name with "/" would give.
  std::string base = c.printed_base;
  std::replace(base.begin(), base.end(), '\\', '/');
  EXPECT_EQ(files_below(dir, base + "/"), (Tree{{base + "/TIM2/00000.tm2", tim2_with_text_bytes()},
                                                {base + "/MGLK/00001.mglk", mglk_content()}}));
}

TEST_P(WindowsSeparators, PackFindsReplacementsAndWritesBesideTheInputs) {
  const SeparatorCase& c = GetParam();
  FixtureArchive archive = two_entry_archive();
  Bytes edited = content_for_category("TIM2");
  put_bytes(edited, bytes_of("edited\r\n\x1a by hand"));
  std::string bin_name = c.bin.substr(file_name_start(c.bin));
  std::string tbl_name = c.tbl.substr(file_name_start(c.tbl));
  std::string base = c.printed_base;
  std::replace(base.begin(), base.end(), '\\', '/');

  // The same pack with "/" paths: what the "\\" run must write.
  auto set_up = [&](const ScratchDir& d) {
    d.write(c.dir + "/" + bin_name, archive.bin);
    d.write(c.dir + "/" + tbl_name, archive.tbl);
    d.write(base + "_FILES/00000.tm2", edited);
  };
  ScratchDir reference;
  set_up(reference);
  RunResult ref = reference.run({"pack", c.dir + "/" + bin_name, c.dir + "/" + tbl_name});
  ASSERT_EQ(ref.status, 0) << ref.out;

  ScratchDir dir;
  set_up(dir);
  RunResult r = dir.run({"pack", c.bin, c.tbl});
  EXPECT_EQ(r.out, "\nPlease wait...\n\n+ " + c.printed_base + "_FILES/00000.tm2\n");
  EXPECT_EQ(r.status, 0);
  const std::string new_bin = c.dir + "/new_" + bin_name;
  const std::string new_tbl = c.dir + "/new_" + tbl_name;
  ASSERT_TRUE(dir.exists(new_bin));
  ASSERT_TRUE(dir.exists(new_tbl));
  EXPECT_TRUE(contains(dir.read(new_bin), edited));
  EXPECT_TRUE(dir.read(new_bin) == reference.read(new_bin));
  EXPECT_TRUE(dir.read(new_tbl) == reference.read(new_tbl));
  // The inputs are only read.
  EXPECT_TRUE(dir.read(c.dir + "/" + bin_name) == archive.bin);
  EXPECT_TRUE(dir.read(c.dir + "/" + tbl_name) == archive.tbl);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsSeparators, testing::ValuesIn(kSeparatorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsHost, UnpackTakesDriveLetterPaths) {
  FixtureArchive archive = two_entry_archive();
  ScratchDir dir;
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  const std::string at = windows_path_of(dir);
  // The walk that creates the directories meets "Z:" and every existing
  // level first; their failures are ignored.
  RunResult r = dir.run({"unpack", at + "\\DATA.BIN", at + "\\DATA.TBL"});
  EXPECT_EQ(r.out,
            "\nAnalyzing files, please wait...\n"
            "\n" +
                at +
                "\\DATA/TIM2/00000.tm2"
                "\n" +
                at + "\\DATA/MGLK/00001.mglk\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_below(dir, "DATA/"), (Tree{{"DATA/TIM2/00000.tm2", tim2_with_text_bytes()},
                                             {"DATA/MGLK/00001.mglk", mglk_content()}}));
}

struct ContainerCase {
  const char* name;
  std::string given;    // the container path on the command line
  std::string printed;  // the resource directory as the program prints it
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class WindowsContainer : public testing::TestWithParam<ContainerCase> {
 protected:
  void SetUp() override {
    if (!testing_windows_build())
      GTEST_SKIP() << "needs a Windows build: SLZPACK_EXE=.../slzpack.exe";
  }
};

// The container lies at sub/deeper/x.mglk in every case.
const ContainerCase kContainerCases[] = {
    {"Backslashes", "sub\\deeper\\x.mglk", "sub\\deeper\\x"},
    {"Mixed", "sub/deeper\\x.mglk", "sub/deeper\\x"},
};

TEST_P(WindowsContainer, UnmglkAndInPlaceRebuildMatchSlashPaths) {
  const ContainerCase& c = GetParam();
  const std::string at = "sub/deeper/x.mglk";
  const Bytes container = mglk_written_layout(sample_container_contents());
  const Bytes edited = resource_with_magic("TIM2", 90, 40);

  // Reference: the same two runs with "/" paths.
  ScratchDir reference;
  reference.write(at, container);
  RunResult ref_unmglk = reference.run({"unmglk", at});
  ASSERT_EQ(ref_unmglk.status, 0) << ref_unmglk.out;
  reference.write("sub/deeper/x/x_00.tm2", edited);
  RunResult ref_mglk = reference.run({"mglk", at});
  ASSERT_EQ(ref_mglk.status, 0) << ref_mglk.out;
  ASSERT_NE(reference.read(at), container);

  ScratchDir dir;
  dir.write(at, container);
  RunResult unmglk = dir.run({"unmglk", c.given});
  EXPECT_EQ(unmglk.out, replaced(ref_unmglk.out, "sub/deeper/x/", c.printed + "/"));
  EXPECT_EQ(unmglk.status, 0);
  ASSERT_EQ(dir.read("sub/deeper/x/x_00.tm2"), sample_container_resources().at("00.tm2"));

  // mglk replaces the existing container: renaming onto it fails on Windows.
  dir.write("sub/deeper/x/x_00.tm2", edited);
  RunResult mglk = dir.run({"mglk", c.given});
  EXPECT_EQ(mglk.out, replaced(ref_mglk.out, "sub/deeper/x/", c.printed + "/"));
  EXPECT_NE(mglk.out.find("\n+ " + c.printed + "/x_00.tm2\n"), std::string::npos);
  EXPECT_EQ(mglk.status, 0);
  EXPECT_EQ(to_hex(dir.read(at)), to_hex(reference.read(at)));
  // No temporary file is left, beside the container or anywhere else.
  EXPECT_EQ(dir.listing(), reference.listing());
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsContainer, testing::ValuesIn(kContainerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsHost, PathsPastTwoHundredSixtyCharactersAreNotCut) {
  // Two directory levels of 150 characters and a third of 100: every
  // output path is longer than MAX_PATH.
  const std::string deep =
      std::string(150, 'd') + "/" + std::string(150, 'e') + "/" + std::string(100, 'f');
  FixtureArchive archive = two_entry_archive();
  ScratchDir dir;
  dir.write(deep + "/DATA.BIN", archive.bin);
  dir.write(deep + "/DATA.TBL", archive.tbl);
  const std::string given = with_backslashes(deep);
  RunResult r = dir.run({"unpack", given + "\\DATA.BIN", given + "\\DATA.TBL"});
  EXPECT_EQ(r.out,
            "\nAnalyzing files, please wait...\n"
            "\n" +
                given +
                "\\DATA/TIM2/00000.tm2"
                "\n" +
                given + "\\DATA/MGLK/00001.mglk\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_below(dir, deep + "/DATA/"),
            (Tree{{deep + "/DATA/TIM2/00000.tm2", tim2_with_text_bytes()},
                  {deep + "/DATA/MGLK/00001.mglk", mglk_content()}}));
}

TEST_F(WindowsHost, MissingInputIsNamedAsGiven) {
  ScratchDir dir;
  RunResult r = dir.run({"unpack", "sub\\DATA.BIN", "sub\\DATA.TBL"});
  EXPECT_EQ(r.out, "\nCan't open file sub\\DATA.TBL\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(dir.listing().empty());
}

}  // namespace
