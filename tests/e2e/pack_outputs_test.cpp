// What stands in the way of pack's outputs, found before anything is
// written: pack stops with one message naming what is at fault, and check
// gives that same message and fails, so that `check && pack` never starts a
// pack that cannot finish.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"

namespace fs = std::filesystem;

namespace {

struct OutputCase {
  const char* name;
  std::string dir;  // where the archive lies: "" or "sub/"
  std::function<void(const ScratchDir&)> setup;
  std::string message;
  bool unprivileged = false;  // a read-only folder stops only an ordinary user
  bool posix_only = false;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class PackOutputs : public testing::TestWithParam<OutputCase> {};

TEST_P(PackOutputs, StopPackAndFailCheckWithOneMessage) {
  const OutputCase& c = GetParam();
  if (c.posix_only && testing_windows_build()) GTEST_SKIP() << "POSIX special files and modes";
  if (c.unprivileged && (!can_drop_privileges() || !unprivileged_run_possible())) {
    GTEST_SKIP() << "needs root, to run the program as another user";
  }
  ScratchDir dir;
  const FixtureArchive archive = build_archive(sample_archive_entries());
  dir.write(c.dir + "DATA.BIN", archive.bin);
  dir.write(c.dir + "DATA.TBL", archive.tbl);
  dir.write(c.dir + "DATA_FILES/00000.bin", bytes_of("edited"));
  const std::vector<std::string> args_pack = {"pack", c.dir + "DATA.BIN", c.dir + "DATA.TBL"};
  const std::vector<std::string> args_check = {"check", c.dir + "DATA.BIN", c.dir + "DATA.TBL"};
  if (c.unprivileged) {
    // Within the other user's reach, the folder writable until the setup.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      fs::permissions(e.path(), e.is_directory() ? fs::perms(0777) : fs::perms(0644));
    }
    fs::permissions(dir.path(), fs::perms(0777));
  }
  RunOptions o;
  o.unprivileged = c.unprivileged;
  o.timeout_seconds = 60;
  const RunResult fine = dir.run_with(o, args_check);
  ASSERT_EQ(fine.status, 0) << fine.out;

  c.setup(dir);
  const std::vector<std::string> before = dir.listing();
  const RunResult pack = dir.run_with(o, args_pack);
  EXPECT_EQ(pack.out, "\nPlease wait...\n" + c.message + "\n");
  EXPECT_EQ(pack.status, 1);
  EXPECT_EQ(dir.listing(), before);

  const RunResult check = dir.run_with(o, args_check);
  EXPECT_NE(check.out.find(c.message + "\n"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find(c.message + "\n"), check.out.rfind(c.message + "\n")) << check.out;
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(dir.listing(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Pack, PackOutputs,
    testing::Values(
        OutputCase{"NewBinIsADirectory", "",
                   [](const ScratchDir& d) { fs::create_directory(d / "new_DATA.BIN"); },
                   "\nCan't write file new_DATA.BIN: it is a directory"},
        OutputCase{"NewTblIsADirectory", "sub/",
                   [](const ScratchDir& d) { fs::create_directory(d / "sub/new_DATA.TBL"); },
                   "\nCan't write file sub/new_DATA.TBL: it is a directory"},
        OutputCase{
            "NewBinIsAFifo", "",
            [](const ScratchDir& d) { ASSERT_EQ(mkfifo((d / "new_DATA.BIN").c_str(), 0644), 0); },
            "\nnew_DATA.BIN is not a regular file", false, true},
        // The folder is named, not a file in it.
        OutputCase{"FolderNotWritable", "sub/",
                   [](const ScratchDir& d) { fs::permissions(d / "sub", fs::perms(0555)); },
                   "\nCan't create files in directory sub", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
