// Every path form Windows takes, in every mode of both programs: drive
// paths with "\" or "/", "\\?\" paths (handed to the system unparsed),
// shares ("\\server\share\", "\\?\UNC\server\share\") and drive-relative
// paths ("Z:in\DATA.BIN"). Each form runs the same workflow as plain
// relative paths and must print the same, with its own spelling of the
// inputs' folder, and leave the same files. The forms mean nothing on
// Linux; the tests run against a Windows build (under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string with_backslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Wine takes "\\server\share" from $WINEPREFIX/dosdevices/unc/server/share:
// a link there makes the scratch directory a share for as long as the test
// runs.
class WineShare {
 public:
  explicit WineShare(const ScratchDir& dir) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') return;
    link_ = fs::path(prefix) / "dosdevices" / "unc" / "slzpack-e2e" / dir.path().filename();
    std::error_code ec;
    fs::create_directories(link_.parent_path(), ec);
    fs::create_directory_symlink(dir.path(), link_, ec);
    if (ec) link_.clear();
  }
  ~WineShare() {
    std::error_code ec;
    if (!link_.empty()) fs::remove(link_, ec);
  }
  WineShare(const WineShare&) = delete;
  WineShare& operator=(const WineShare&) = delete;

  bool ready() const { return !link_.empty(); }
  // "slzpack-e2e\<share>": the server and share part of a UNC path.
  std::string server_and_share() const { return "slzpack-e2e\\" + link_.filename().string(); }

 private:
  fs::path link_;
};

struct PathForm {
  const char* name;
  bool share;  // needs the scratch directory as a share
  // The scratch directory in this form, ending in a separator.
  std::function<std::string(const ScratchDir&, const WineShare&)> root;
};

void PrintTo(const PathForm& c, std::ostream* os) { *os << c.name; }

// Wine shows the Unix root as drive Z:.
std::string drive_path(const ScratchDir& dir) {
  return "Z:" + with_backslashes(dir.path().string());
}

const PathForm kPathForms[] = {
    {"Drive", false, [](const ScratchDir& d, const WineShare&) { return drive_path(d) + "\\"; }},
    {"DriveWithSlashes", false,
     [](const ScratchDir& d, const WineShare&) { return "Z:" + d.path().string() + "/"; }},
    {"DoubledSeparators", false,
     [](const ScratchDir& d, const WineShare&) { return drive_path(d) + "\\\\"; }},
    {"Extended", false,
     [](const ScratchDir& d, const WineShare&) { return "\\\\?\\" + drive_path(d) + "\\"; }},
    {"DriveRelative", false, [](const ScratchDir&, const WineShare&) { return std::string("Z:"); }},
    {"Share", true,
     [](const ScratchDir&, const WineShare& s) { return "\\\\" + s.server_and_share() + "\\"; }},
    {"ExtendedShare", true,
     [](const ScratchDir&, const WineShare& s) {
       return "\\\\?\\UNC\\" + s.server_and_share() + "\\";
     }},
};

struct Step {
  Program program;
  std::vector<std::string> args;  // with "@" for the inputs' folder
  std::function<void(const ScratchDir&)> before;
};

// The workflow of every mode on the inputs in "in".
std::vector<Step> workflow() {
  const auto edit = [](const std::string& rel) {
    return [rel](const ScratchDir& d) { d.write(rel, resource_with_magic("TIM2", 90, 40)); };
  };
  return {
      {Program::Slzpack, {"unpack", "@DATA.BIN", "@DATA.TBL"}, nullptr},
      {Program::Slzpack, {"list", "@DATA.BIN", "@DATA.TBL"}, edit("in/DATA_FILES/00000.tm2")},
      {Program::Slzpack, {"check", "@DATA.BIN", "@DATA.TBL"}, nullptr},
      {Program::Slzpack, {"pack", "@DATA.BIN", "@DATA.TBL"}, nullptr},
      {Program::Slzpack, {"unmglk", "@x.mglk"}, nullptr},
      {Program::Slzpack, {"check", "@x.mglk"}, edit("in/x/x_00.tm2")},
      {Program::Slzpack, {"mglk", "@x.mglk"}, nullptr},
      {Program::Slzpack, {"list", "@x.mglk"}, nullptr},
      {Program::Slz, {"c", "1", "@raw.bin", "@raw.slz"}, nullptr},
      {Program::Slz, {"d", "@raw.slz", "@raw again.bin"}, nullptr},
  };
}

void lay_inputs(const ScratchDir& dir) {
  const FixtureArchive archive = build_archive(
      {{content_for_category("TIM2"), {}}, {literal_stream(1, content_for_category("MGLK")), {}}});
  dir.write("in/DATA.BIN", archive.bin);
  dir.write("in/DATA.TBL", archive.tbl);
  dir.write("in/x.mglk", mglk_written_layout(sample_container_contents()));
  dir.write("in/raw.bin", slz_sample_mixed(3000));
}

std::vector<std::string> with_folder(const std::vector<std::string>& args,
                                     const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& a : args) out.push_back(a[0] == '@' ? folder + a.substr(1) : a);
  return out;
}

class WindowsPathForms : public testing::TestWithParam<PathForm> {};

TEST_P(WindowsPathForms, EveryModeWorksAsWithRelativePaths) {
  const PathForm& form = GetParam();
  if (!testing_windows_build()) GTEST_SKIP() << "Windows path forms: needs a Windows build";
  ScratchDir reference;
  ScratchDir dir;
  const WineShare share(dir);
  if (form.share && !share.ready())
    GTEST_SKIP() << "needs WINEPREFIX, to make the scratch directory a share";
  lay_inputs(reference);
  lay_inputs(dir);
  const std::string folder = form.root(dir, share) + "in\\";
  for (const Step& step : workflow()) {
    SCOPED_TRACE(step.args[0]);
    if (step.before) {
      step.before(reference);
      step.before(dir);
    }
    const RunResult ref =
        run_program(step.program, with_folder(step.args, "in\\"), reference.path());
    ASSERT_EQ(ref.status, 0) << ref.native_out;
    const RunResult r = run_program(step.program, with_folder(step.args, folder), dir.path());
    EXPECT_EQ(r.native_out, replaced(ref.native_out, "in\\", folder));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.tree(), reference.tree());
  }
  // The rebuilds took the edited files.
  EXPECT_NE(dir.read("in/new_DATA.BIN"), dir.read("in/DATA.BIN"));
  EXPECT_NE(dir.read("in/x.mglk"), mglk_written_layout(sample_container_contents()));
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsPathForms, testing::ValuesIn(kPathForms),
                         [](const auto& info) { return std::string(info.param.name); });

// A separator after a file's name makes it a folder's: no mode opens it,
// on Windows as on Linux.
TEST(WindowsPathForms, TrailingSeparatorNamesNoFile) {
  const std::string sep = testing_windows_build() ? "\\" : "/";
  ScratchDir dir;
  lay_inputs(dir);
  const auto before = dir.tree();
  const std::vector<std::vector<std::string>> runs = {
      {"unpack", "in/DATA.BIN" + sep, "in/DATA.TBL"},
      {"pack", "in/DATA.BIN", "in/DATA.TBL" + sep},
      {"list", "in/DATA.BIN" + sep, "in/DATA.TBL"},
      {"check", "in/DATA.BIN", "in/DATA.TBL" + sep},
      {"unmglk", "in/x.mglk" + sep},
      {"mglk", "in/x.mglk" + sep},
      {"list", "in/x.mglk" + sep},
      {"check", "in/x.mglk" + sep},
  };
  for (const auto& args : runs) {
    const RunResult r = dir.run(args);
    const std::string& named = args[1].back() == sep[0] ? args[1] : args[2];
    EXPECT_EQ(r.native_out, "\nCan't open file " + named + "\n") << args[0];
    EXPECT_EQ(r.status, 1) << args[0];
  }
  EXPECT_EQ(dir.tree(), before);
}

}  // namespace
