// TBLs that cannot be the index of any BIN: every archive mode refuses them
// in one line naming the TBL, before anything is written. The large ones
// are sparse files, so no test holds or writes GiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxRows = (uint64_t{1} << 26) + 1;

const char kTooLarge[] =
    "\nDATA.TBL cannot be the index of DATA.BIN: it is larger than a TBL can be (512 MiB)\n";
const char kAllEmpty[] =
    "\nDATA.TBL cannot be the index of DATA.BIN: all its entries are empty, and the BIN is not\n";

struct ImplausibleCase {
  const char* name;
  Bytes tbl_head;       // the TBL's first bytes
  uint64_t tbl_length;  // the TBL's length, zeros past the head (sparse)
  const char* message;
};

void PrintTo(const ImplausibleCase& c, std::ostream* os) { *os << c.name; }

class ImplausibleIndex : public testing::TestWithParam<std::tuple<ImplausibleCase, const char*>> {};

TEST_P(ImplausibleIndex, IsRefusedNamingTheTblByEveryArchiveMode) {
  const auto& [c, mode] = GetParam();
  ScratchDir dir;
  const FixtureArchive archive = build_archive(sample_archive_entries());
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", c.tbl_head);
  fs::resize_file(dir / "DATA.TBL", c.tbl_length);
  // A replacement pack would take if the index were one.
  dir.write("DATA_FILES/00000.bin", bytes_of("edited"));
  const RunResult r = dir.run({mode, "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, c.message);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"DATA.BIN", "DATA.TBL", "DATA_FILES/",
                                                     "DATA_FILES/00000.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Archive, ImplausibleIndex,
    testing::Combine(
        testing::Values(ImplausibleCase{"AllZero8MiB", {}, 8 << 20, kAllEmpty},
                        // Rows that all share one offset past the BIN's start.
                        ImplausibleCase{"AllEmptyAtOneOffset",
                                        tbl_bytes({{0x40, 1}, {0x40, 2}, {0x40, 3}}), 24,
                                        kAllEmpty},
                        // One record more than 2^26 entries and a terminator.
                        ImplausibleCase{"OneRowTooMany", {}, (kMaxRows + 1) * 8, kTooLarge},
                        ImplausibleCase{"FourGiB", {}, uint64_t{4} << 30, kTooLarge},
                        ImplausibleCase{"FifteenGiB", {}, uint64_t{15} << 30, kTooLarge},
                        ImplausibleCase{"SixteenGiB", {}, uint64_t{16} << 30, kTooLarge}),
        testing::Values("unpack", "pack", "list", "check")),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// The largest index there can be is read like any other: here its rows go
// back at once, which is what refuses it.
TEST(ImplausibleIndex, TheLargestLengthIsReadAsAnIndex) {
  ScratchDir dir;
  dir.write("DATA.BIN", Bytes(256, 0x55));
  dir.write("DATA.TBL", tbl_bytes({{0x40, 0}, {0, 0}}));
  fs::resize_file(dir / "DATA.TBL", kMaxRows * 8 + 7);
  const RunResult r = dir.run({"list", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, "\nDATA.TBL cannot be the index of DATA.BIN: entry 0 ends before it starts\n");
  EXPECT_EQ(r.status, 1);
}

// Empty entries over an empty BIN describe it whole: nothing to refuse.
TEST(ImplausibleIndex, EmptyEntriesOfAnEmptyBinAreAnArchive) {
  ScratchDir dir;
  dir.write("DATA.BIN", Bytes{});
  dir.write("DATA.TBL", Bytes(24, 0));
  const RunResult r = dir.run({"unpack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, "\nAnalyzing files, please wait...\n\n");
  EXPECT_EQ(r.status, 0);
}

// The table of the largest index takes 1 GiB; when that cannot be had, the
// message names the file being read, the TBL.
TEST(ImplausibleIndex, MemoryForTheTableNamesTheTbl) {
  if (testing_windows_build()) GTEST_SKIP() << "needs a memory limit on the host";
  if (kSanitized) GTEST_SKIP() << "a sanitizer reserves more than the limit";
  ScratchDir dir;
  dir.write("DATA.BIN", Bytes(256, 0x55));
  dir.write("DATA.TBL", tbl_bytes({{0, 0}, {0x40, 0}}));
  fs::resize_file(dir / "DATA.TBL", kMaxRows * 8);
  RunOptions o;
  o.address_space_limit = 256l << 20;
  for (const char* mode : {"unpack", "pack", "list", "check"}) {
    const RunResult r = dir.run_with(o, {mode, "DATA.BIN", "DATA.TBL"});
    EXPECT_EQ(r.out, "\nNot enough memory for DATA.TBL\n") << mode;
    EXPECT_EQ(r.status, 1) << mode;
  }
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"DATA.BIN", "DATA.TBL"}));
}

}  // namespace
