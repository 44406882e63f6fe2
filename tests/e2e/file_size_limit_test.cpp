// A write past the host's file-size limit (ulimit -f) is a failure like a
// full disk, not the end of the run: both programs ignore the signal the
// host sends for it, report the write and clean up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"

namespace {

struct LimitCase {
  const char* name;
  Program program;
  std::vector<std::string> args;
  std::string out;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FileSizeLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, IsACantWriteFailureThatLeavesNoOutput) {
  if (testing_windows_build()) GTEST_SKIP() << "the file-size limit is a POSIX one";
  const LimitCase& c = GetParam();
  ScratchDir dir;
  const FixtureArchive archive = build_archive({{content_for_category("TIM2"), {}}});
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  dir.write("DATA_FILES/00000.tm2", pseudo_random_bytes(256 * 1024, 1));
  dir.write("in.bin", pseudo_random_bytes(256 * 1024, 2));
  const auto before = dir.tree();
  RunOptions options;
  options.file_size_limit = 64 * 1024;
  options.file_size_kills = true;  // the signal is left as the host has it
  const RunResult r = dir.run_with(options, c.args, c.program);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.tree(), before);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, FileSizeLimit,
    testing::Values(
        LimitCase{"Pack",
                  Program::Slzpack,
                  {"pack", "DATA.BIN", "DATA.TBL"},
                  "\nPlease wait...\n\n+ DATA_FILES/00000.tm2\nCan't write file new_DATA.BIN\n"},
        LimitCase{"SlzEncode",
                  Program::Slz,
                  {"c", "1", "in.bin", "out.slz"},
                  "\nCan't write file out.slz\n"},
        LimitCase{"SlzStoredStream",
                  Program::Slz,
                  {"c", "0", "in.bin", "out.slz"},
                  "\nCan't write file out.slz\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
