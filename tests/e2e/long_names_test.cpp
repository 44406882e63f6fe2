// Inputs whose file names come near the 255 bytes a file name may have:
// every output that fits under that limit is written, though the
// temporary name it has first (its own name behind a prefix, a process
// number and a count) would not fit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"

namespace fs = std::filesystem;

namespace {

// A name of at most `bytes` bytes made of `character`: at 240, `new_` and
// the extension still fit, a temporary name not. In a script of several
// bytes a character, a cut must fall between characters.
std::string long_base(const std::string& character, size_t bytes) {
  std::string base;
  while (base.size() + character.size() <= bytes) base += character;
  return base;
}

class LongName : public testing::TestWithParam<const char*> {};

TEST_P(LongName, PackWritesItsPairAndTakesItsEditAgain) {
  const std::string base = long_base(GetParam(), 240);
  ScratchDir dir;
  const FixtureArchive archive = build_archive({{content_for_category("TIM2"), {}}});
  dir.write(base + ".BIN", archive.bin);
  dir.write(base + ".TBL", archive.tbl);
  Bytes edited = content_for_category("TIM2");
  edited.insert(edited.end(), 100, 0x5A);
  dir.write(base + "_FILES/00000.tm2", edited);
  const std::vector<std::string> args{"pack", base + ".BIN", base + ".TBL"};
  const std::string expected = "\nPlease wait...\n\n+ " + base + "_FILES/00000.tm2\n";
  for (int run = 0; run < 2; ++run) {  // the second replaces the first's pair
    const RunResult r = dir.run(args);
    EXPECT_EQ(r.out, expected) << "run " << run;
    EXPECT_EQ(r.status, 0) << "run " << run;
  }
  const RunResult listed = dir.run({"list", "new_" + base + ".BIN", "new_" + base + ".TBL"});
  EXPECT_EQ(listed.status, 0) << listed.out;
  const RunResult unpacked = dir.run({"unpack", "new_" + base + ".BIN", "new_" + base + ".TBL"});
  EXPECT_EQ(unpacked.status, 0) << unpacked.out;
  EXPECT_EQ(dir.read("new_" + base + "/TIM2/00000.tm2"), edited);
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

TEST_P(LongName, UnmglkAndMglkRebuildInPlace) {
  const std::string base = long_base(GetParam(), 240);
  ScratchDir dir;
  const Bytes container = container_of(resource_with_magic(std::string_view("ORG\0", 4), 30, 1));
  dir.write(base + ".mglk", container);
  const RunResult out = dir.run({"unmglk", base + ".mglk"});
  EXPECT_EQ(out.out, "\n" + base + "/" + base + "_00.org\n");
  EXPECT_EQ(out.status, 0);
  const Bytes edited = resource_with_magic(std::string_view("ORG\0", 4), 50, 2);
  dir.write(base + "/" + base + "_00.org", edited);
  const RunResult rebuilt = dir.run({"mglk", base + ".mglk"});
  EXPECT_EQ(rebuilt.out, "\n+ " + base + "/" + base + "_00.org\n");
  EXPECT_EQ(rebuilt.status, 0);
  EXPECT_EQ(dir.read(base + ".mglk"), container_of(edited));
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

// One byte a character, and three (Japanese).
INSTANTIATE_TEST_SUITE_P(Names, LongName, testing::Values("a", "\xE6\x97\xA5"),
                         [](const auto& info) { return info.index == 0 ? "Ascii" : "Japanese"; });

}  // namespace
