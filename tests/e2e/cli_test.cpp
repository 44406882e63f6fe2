// The command line: usage text, mode words and exit statuses.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "slz/slz.h"

namespace {

// The first two lines are the original usage text, which front ends look for.
const char kUsageLines[] =
    "\nUsage: *.exe  unpack/pack  *.BIN *.TBL"
    "\nUsage: *.exe  unmglk/mglk  *.mglk"
    "\nUsage: *.exe  list         *.BIN *.TBL  or  *.mglk"
    "\nUsage: *.exe  check        *.BIN *.TBL  or  *.mglk"
    "\nOne SLZ stream: slz d/c decodes/encodes it; run slz alone for its usage";
const std::string kUsage = std::string(kUsageLines) + "\n";

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, PrintsUsageAndFails) {
  ScratchDir dir;
  RunResult r = dir.run(GetParam().args);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(dir.listing().empty());
}

INSTANTIATE_TEST_SUITE_P(Cli, UsageTest,
                         testing::Values(UsageCase{"NoArguments", {}},
                                         UsageCase{"OnlyModeWord", {"unpack"}},
                                         UsageCase{"OnlyWrongWord", {"WRONG"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WrongModeCase {
  const char* name;
  std::string word;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const WrongModeCase& c, std::ostream* os) { *os << c.name; }

class WrongModeTest : public testing::TestWithParam<WrongModeCase> {};

TEST_P(WrongModeTest, IsRejected) {
  ScratchDir dir;
  RunResult r = dir.run({GetParam().word, "x.bin", "x.tbl"});
  EXPECT_EQ(r.out, "\nWRONG MODE\n" + kUsage);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(dir.listing().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, WrongModeTest,
    testing::Values(WrongModeCase{"Capitals", "UNPACK"}, WrongModeCase{"MixedCase", "Mglk"},
                    WrongModeCase{"TrailingBlank", "pack "}, WrongModeCase{"LeadingBlank", " pack"},
                    WrongModeCase{"Prefix", "unpac"}, WrongModeCase{"PrefixOfMglk", "mgl"},
                    WrongModeCase{"Extended", "unpacks"}, WrongModeCase{"ExtendedMglk", "mglkx"},
                    WrongModeCase{"Empty", ""}, WrongModeCase{"Unknown", "extract"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a TBL path the archive modes show the usage; a file named "0"
// (the name once used in the TBL's place) is not opened.
class MissingTblPathTest : public testing::TestWithParam<const char*> {};

TEST_P(MissingTblPathTest, PrintsUsage) {
  ScratchDir dir;
  const FixtureArchive archive = build_archive({{content_for_category("TIM2"), {}}});
  dir.write("DATA.BIN", archive.bin);
  dir.write("0", archive.tbl);
  const auto before = dir.listing();
  RunResult r = dir.run({GetParam(), "DATA.BIN"});
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(dir.listing(), before);
}

INSTANTIATE_TEST_SUITE_P(Cli, MissingTblPathTest, testing::Values("unpack", "pack"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Cli, ArgumentsPastTheThirdAreIgnored) {
  ScratchDir dir;
  RunResult r = dir.run({"unpack", "A.BIN", "B.TBL", "C.TBL", "D"});
  EXPECT_EQ(r.out, "\nCan't open file B.TBL\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// Every message reaches standard output when it is printed, not when the
// next one starts or the run ends: pack is killed while it waits for the
// encoding of the replacement it has just named (seconds for 32 MiB that do
// not compress), and what it printed up to then is all there.
TEST(Cli, MessagesAreOutBeforeTheWorkTheyAnnounce) {
  if (testing_windows_build()) GTEST_SKIP() << "the run is killed by a POSIX signal";
  ScratchDir dir;
  Bytes stream;
  ASSERT_TRUE(slz_build_stream(content_for_category("TIM2"), 1, stream));
  const FixtureArchive archive = build_archive({{stream, {}}});
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  dir.write("DATA_FILES/00000.tm2", pseudo_random_bytes(32 << 20, 1));
  const std::string announced = "\n+ DATA_FILES/00000.tm2";
  RunOptions options;
  options.timeout_seconds = 600;
  // The run's standard output is a file beside the scratch directory.
  options.kill_when = [&] {
    const std::string prefix = dir.path().filename().string() + ".";
    for (const auto& e : std::filesystem::directory_iterator(dir.path().parent_path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) != 0 || !name.ends_with(".stdout")) continue;
      const Bytes out = read_file(e.path());
      if (std::string(out.begin(), out.end()).find(announced) != std::string::npos) return true;
    }
    return false;
  };
  const RunResult r = dir.run_with(options, {"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.status, 128 + SIGKILL) << "the run ended before the test saw its message";
  EXPECT_EQ(r.out, "\nPlease wait...\n" + announced);
}

}  // namespace
