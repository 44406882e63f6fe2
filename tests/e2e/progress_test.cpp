// The status line of long runs on a terminal: shown there, gone by the end,
// and never in redirected output.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/screen.h"
#include "fixtures/slz_fixtures.h"

namespace {

constexpr size_t kArchiveEntries = 100;

// Enough entries to pass the points where the clock is looked at, stored
// and compressed, with a replacement for one of each.
void write_archive(const ScratchDir& dir) {
  std::vector<FixtureEntry> entries;
  for (size_t i = 0; i < kArchiveEntries; ++i) {
    const uint32_t seed = static_cast<uint32_t>(i);
    entries.push_back({i % 3 == 0   ? slz_stream_of(1, slz_sample_text(3000, seed))
                       : i % 3 == 1 ? content_for_category("TIM2")
                                    : pseudo_random_bytes(500 + i, seed),
                       {}});
  }
  const FixtureArchive archive = build_archive(entries);
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  dir.write("DATA_FILES/00000.bin", slz_sample_text(5000, 7));
  dir.write("DATA_FILES/00001.tm2", content_for_category("TIM2"));
}

const MglkContents& container_contents() {
  static const MglkContents contents = sample_container_contents();
  return contents;
}

std::string container_status() {
  const MglkContents& c = container_contents();
  return "  0/" + std::to_string(c.indexed.size() + c.chained.size()) + " entries";
}

void write_container(const ScratchDir& dir) {
  dir.write("x.mglk", mglk_written_layout(container_contents()));
}

// The container and the files unmglk made of it, for mglk and check.
void write_unpacked_container(const ScratchDir& dir) {
  write_container(dir);
  ASSERT_EQ(dir.run({"unmglk", "x.mglk"}).status, 0);
}

struct TerminalCase {
  const char* name;
  std::function<void(const ScratchDir&)> setup;
  Program program;
  std::vector<std::string> args;
  std::string first_status;  // the status line as it is drawn at the start
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class ProgressOnTerminal : public testing::TestWithParam<TerminalCase> {};

// One run redirected and one on a terminal, from the same files: the
// terminal gets the status line, and once the \r and blanks have done their
// work it shows exactly the redirected run's lines; both write the same
// files.
TEST_P(ProgressOnTerminal, ShowsTheStatusAndEndsWithTheRedirectedScreen) {
  if (testing_windows_build()) GTEST_SKIP() << "a Windows build is run redirected only";
  const TerminalCase& c = GetParam();
  ScratchDir redirected;
  ScratchDir terminal;
  c.setup(redirected);
  c.setup(terminal);
  const RunResult plain = redirected.run_with({}, c.args, c.program);
  RunOptions on_terminal;
  on_terminal.on_terminal = true;
  const RunResult shown = terminal.run_with(on_terminal, c.args, c.program);

  EXPECT_EQ(shown.status, plain.status);
  EXPECT_EQ(plain.raw_out.find('\r'), std::string::npos) << "a status line in redirected output";
  EXPECT_EQ(plain.raw_out.find(c.first_status), std::string::npos);
  EXPECT_NE(shown.raw_out.find("\r\n" + c.first_status), std::string::npos) << shown.raw_out;
  EXPECT_EQ(screen_text(shown.raw_out), screen_text(plain.raw_out));
  EXPECT_EQ(terminal.tree(), redirected.tree());
}

INSTANTIATE_TEST_SUITE_P(
    Progress, ProgressOnTerminal,
    testing::Values(
        TerminalCase{"Unpack",
                     write_archive,
                     Program::Slzpack,
                     {"unpack", "DATA.BIN", "DATA.TBL"},
                     "  0/100 entries"},
        TerminalCase{"Pack",
                     write_archive,
                     Program::Slzpack,
                     {"pack", "DATA.BIN", "DATA.TBL"},
                     "  0/100 entries"},
        TerminalCase{"CheckArchive",
                     write_archive,
                     Program::Slzpack,
                     {"check", "DATA.BIN", "DATA.TBL"},
                     "  0/100 entries"},
        TerminalCase{
            "Unmglk", write_container, Program::Slzpack, {"unmglk", "x.mglk"}, container_status()},
        TerminalCase{"Mglk",
                     write_unpacked_container,
                     Program::Slzpack,
                     {"mglk", "x.mglk"},
                     container_status()},
        TerminalCase{"CheckContainer",
                     write_unpacked_container,
                     Program::Slzpack,
                     {"check", "x.mglk"},
                     container_status()},
        // A failure printed while the line is shown: a folder where one
        // entry's file belongs.
        TerminalCase{"UnpackWithAFailure",
                     [](const ScratchDir& dir) {
                       write_archive(dir);
                       std::filesystem::create_directories(dir / "DATA/TIM2/00004.tm2");
                     },
                     Program::Slzpack,
                     {"unpack", "DATA.BIN", "DATA.TBL"},
                     "  0/100 entries"},
        TerminalCase{"SlzDecode",
                     [](const ScratchDir& dir) {
                       dir.write("s.slz", slz_stream_of(1, slz_sample_text(300000, 3)));
                     },
                     Program::Slz,
                     {"d", "s.slz", "out.bin"},
                     "  0.0/"},
        // Large enough for the encode to be split over threads where the
        // machine has them.
        TerminalCase{"SlzEncode",
                     [](const ScratchDir& dir) { dir.write("in.bin", slz_sample_text(300000, 5)); },
                     Program::Slz,
                     {"c", "1", "in.bin", "out.slz"},
                     "  0.0/"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
