// The console sessions of docs/usage.md, run through the program: every
// session that starts with "$ slzpack" is run, in document order, in one
// directory holding the guide's sample archive, edited files and container;
// its output must be what the guide shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "docs/markdown.h"
#include "fixtures/test_dir.h"

using namespace docs;
namespace fs = std::filesystem;

namespace {

int run_slzpack(const std::vector<std::string>& args, std::string& printed) {
  std::vector<std::string> all = {"slzpack"};
  all.insert(all.end(), args.begin(), args.end());
  // The program sets the locale; the test process keeps its own.
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  testing::internal::CaptureStdout();
  const int status = slzpack_main(all);
  printed = fold_crlf(testing::internal::GetCapturedStdout());
  std::setlocale(LC_ALL, locale.c_str());
  return status;
}

TEST(DocsUsage, SessionsPrintWhatTheGuideShows) {
  const std::vector<Session> sessions = usage_sessions();
  ASSERT_GE(sessions.size(), 5u) << "usage.md: the usage lines and one session per mode";
  const FormatGuide& guide = format_guide();  // read before the directory changes
  ASSERT_FALSE(guide.examples.empty());
  const TestDir dir("usage", true);
  write_sections(example_named("archive-basic"), [](const Section&) { return true; });
  write_sections(example_named("archive-pack"),
                 [](const Section& s) { return s.key.rfind("DATA_FILES/", 0) == 0; });
  write_sections(example_named("mglk-container"), [](const Section&) { return true; });

  std::set<std::string> modes;
  for (const Session& s : sessions) {
    for (const std::string& name : s.files) {
      if (name.back() == '/') {
        fs::create_directories(name);
      } else {
        write_file(fs::path(name), bytes_of("left over"));
      }
    }
    std::string printed;
    const int status = run_slzpack(s.args, printed);
    for (const std::string& name : s.files) fs::remove_all(fs::path(name));
    const int want = s.args.size() < 2 ? kExitUsage : kExitOk;
    EXPECT_EQ(status, want) << "usage.md:" << s.line;
    EXPECT_EQ(printed, s.output) << "usage.md:" << s.line;
    if (!s.args.empty()) modes.insert(s.args[0]);
  }
  EXPECT_EQ(modes, (std::set<std::string>{"unpack", "pack", "unmglk", "mglk", "list", "check"}));

  // What the sessions wrote is what the format guide shows.
  const Example& pack = example_named("archive-pack");
  expect_file("new_DATA.TBL", section(pack, "new_DATA.TBL").bytes, "usage.md pack");
  expect_file("new_DATA.BIN", section(pack, "new_DATA.BIN").bytes, "usage.md pack");
  // Rebuilt from the unchanged files unmglk wrote: the same container.
  expect_file("x.mglk", section(example_named("mglk-container"), "x.mglk").bytes, "usage.md mglk");
}

}  // namespace
