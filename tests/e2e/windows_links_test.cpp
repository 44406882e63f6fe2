// mglk rebuilds a container in place and keeps what the user set on it:
// given through a link, the file the link names is rebuilt and the link
// stays; the rebuilt file keeps the old one's permission bits (POSIX) or
// its attributes and access list (Windows). The tables run against either
// build. Under Wine, Unix links show through drive Z: as the files they
// name, and attributes are set and read with Wine's own attrib.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "fixtures/mglk_fixtures.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, Bytes>;

const Bytes kContainer = mglk_written_layout(sample_container_contents());
const Bytes kEdit = bytes_of("TIM2 edited");

// The container as mglk rebuilds a plain copy of it with the edit: what
// every rebuild below must leave wherever it writes.
const Bytes& rebuilt_container() {
  static const Bytes rebuilt = [] {
    ScratchDir dir;
    dir.write("x.mglk", kContainer);
    dir.write("x/x_00.tm2", kEdit);
    EXPECT_EQ(dir.run({"mglk", "x.mglk"}).status, 0);
    return dir.read("x.mglk");
  }();
  return rebuilt;
}

Tree without(Tree tree, const std::string& name) {
  tree.erase(name);
  return tree;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string windows_path_of(const fs::path& p) {
  std::string path = "Z:" + p.string();
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Runs `command` with Wine's cmd in `cwd`, the way the program under test
// is run (no address randomisation, see support.cpp); its standard output.
std::string windows_command(const fs::path& cwd, const std::string& command) {
  const char* runner = std::getenv("SLZPACK_RUNNER");
  if (runner == nullptr || *runner == '\0') {
    ADD_FAILURE() << "a Windows build is tested without SLZPACK_RUNNER";
    return {};
  }
  const std::string line = "cd '" + cwd.string() + "' && setarch -R '" + runner + "' cmd /c " +
                           command + " </dev/null 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << line;
    return {};
  }
  std::string out;
  char buffer[512];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  pclose(pipe);
  return out;
}

// The attributes attrib shows for a file, as the letters of R, H, S and A
// it holds, in that order ("" when it shows none or the file is missing).
std::string attributes_of(const fs::path& file) {
  const std::string path = windows_path_of(file);
  const std::string out = windows_command(file.parent_path(), "attrib '" + path + "'");
  const size_t at = out.find(path);
  if (at == std::string::npos) return {};
  const std::string flags = out.substr(0, at);
  std::string letters;
  for (char c : std::string("RHSA")) {
    if (flags.find(c) != std::string::npos) letters += c;
  }
  return letters;
}

// Sets the attributes named by `letters` (of "RHS"; A is always set there)
// with attrib, one call each: Wine's attrib takes only one of several.
void set_attributes(const fs::path& file, const std::string& letters) {
  for (char c : letters) {
    if (c == 'A') continue;
    const char flag[] = {' ', '+', static_cast<char>(c + ('a' - 'A')), '\0'};
    windows_command(file.parent_path(),
                    std::string("attrib") + flag + " '" + windows_path_of(file) + "'");
  }
}

// ---------------------------------------------------------------- links

// How the container's path is given.
enum class Given {
  Relative,
  Drive,     // Z:\tmp\...: absolute, as Wine names the scratch directory
  Verbatim,  // \\?\Z:\tmp\...: taken by the system as it is
};

struct LinkCase {
  const char* name;
  // Why the row means nothing for this build, or "" to run it.
  std::function<std::string()> skip;
  // Makes the links from a/ into store/ (store/real.mglk exists) and tells
  // whether they could be made.
  std::function<bool(const ScratchDir&)> make_links;
  std::string container;  // as given to mglk, with "/"
  std::string resource;   // the edited file, where mglk looks for it
  std::string shown;      // the same as mglk names it, below the container as given
  std::string real;       // the file the links lead to
  std::vector<std::string> links;
  Given given = Given::Relative;
};

std::string runs_everywhere() { return {}; }

std::string windows_only() {
  return testing_windows_build() ? std::string() : std::string("a Windows path or link");
}

bool unix_link(const ScratchDir& dir, const std::string& target, const std::string& link) {
  std::error_code ec;
  fs::create_symlink(target, dir / link, ec);
  return !ec;
}

// Wine 8 makes neither kind: its CreateSymbolicLinkW reports success and
// makes nothing, and mklink /j says it cannot open the name. The rows run
// once the host makes them.
bool windows_link(const ScratchDir& dir, const std::string& options, const std::string& link,
                  const std::string& target) {
  windows_command(dir.path(), "mklink " + options + " '" + native_path(link) + "' '" +
                                  native_path(target) + "'");
  return fs::is_symlink(fs::symlink_status(dir / link));
}

const std::string kDeepFile = "store/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/" +
                              std::string(40, 'f') + "/real.mglk";

bool link_to_the_file(const ScratchDir& d) {
  return unix_link(d, "../store/real.mglk", "a/L1.mglk");
}

bool link_to_a_link(const ScratchDir& d) {
  return unix_link(d, "L2.mglk", "a/L1.mglk") && unix_link(d, "../store/real.mglk", "a/L2.mglk");
}

// A row for a/L1.mglk, whose resources are in a/L1/, leading to `real`.
LinkCase l1_row(const char* name, std::function<std::string()> skip,
                std::function<bool(const ScratchDir&)> make_links, std::vector<std::string> links,
                Given given = Given::Relative, std::string real = "store/real.mglk") {
  return {name,
          std::move(skip),
          std::move(make_links),
          "a/L1.mglk",
          "a/L1/L1_00.tm2",
          "a/L1/L1_00.tm2",
          std::move(real),
          std::move(links),
          given};
}

// A row for real.mglk in the directory `link`, which leads to store/.
LinkCase dir_row(const char* name, std::function<std::string()> skip,
                 std::function<bool(const ScratchDir&)> make_links, const std::string& link) {
  return {name,
          std::move(skip),
          std::move(make_links),
          link + "/real.mglk",
          "store/real/real_00.tm2",
          link + "/real/real_00.tm2",
          "store/real.mglk",
          {link},
          Given::Relative};
}

const LinkCase kLinkCases[] = {
    l1_row("LinkToTheFile", runs_everywhere, link_to_the_file, {"a/L1.mglk"}),
    l1_row("LinkToALink", runs_everywhere, link_to_a_link, {"a/L1.mglk", "a/L2.mglk"}),
    l1_row("AbsoluteLink", runs_everywhere,
           [](const ScratchDir& d) { return unix_link(d, d.at("store/real.mglk"), "a/L1.mglk"); },
           {"a/L1.mglk"}),
    // Past the length of ordinary Windows paths.
    l1_row(
        "LinkToADeepFile", runs_everywhere,
        [](const ScratchDir& d) { return unix_link(d, "../" + kDeepFile, "a/L1.mglk"); },
        {"a/L1.mglk"}, Given::Relative, kDeepFile),
    l1_row("DrivePathToALinkToALink", windows_only, link_to_a_link, {"a/L1.mglk", "a/L2.mglk"},
           Given::Drive),
    l1_row("VerbatimPathToALink", windows_only, link_to_the_file, {"a/L1.mglk"}, Given::Verbatim),
    // The last component is no link: the path stays as given.
    dir_row(
        "LinkedDirectory", runs_everywhere,
        [](const ScratchDir& d) { return unix_link(d, "../store", "a/d"); }, "a/d"),
    l1_row(
        "WindowsSymbolicLink", windows_only,
        [](const ScratchDir& d) { return windows_link(d, "", "a/L1.mglk", "../store/real.mglk"); },
        {"a/L1.mglk"}),
    dir_row(
        "Junction", windows_only,
        [](const ScratchDir& d) { return windows_link(d, "/j", "a/j", d.at("store")); }, "a/j"),
};

class MglkKeepsLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(MglkKeepsLinks, RebuildsWhereTheLinkLeadsAndKeepsIt) {
  const LinkCase& c = GetParam();
  if (const std::string why = c.skip(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  dir.write(c.real, kContainer);
  dir.write(c.resource, kEdit);
  fs::create_directories(dir / "a");
  if (!c.make_links(dir)) GTEST_SKIP() << "the host makes no such link";
  std::map<std::string, fs::path> targets;
  for (const std::string& link : c.links) targets[link] = fs::read_symlink(dir / link);
  const Tree before = dir.tree();

  std::string prefix;
  if (c.given != Given::Relative) {
    prefix = (c.given == Given::Verbatim ? "\\\\?\\" : "") + windows_path_of(dir.path()) + "\\";
  }
  const RunResult r = dir.run({"mglk", prefix + native_path(c.container)});
  EXPECT_EQ(r.status, 0);
  std::replace(prefix.begin(), prefix.end(), '\\', '/');  // as r.out shows it
  EXPECT_EQ(r.out, "\n+ " + prefix + c.shown + "\n");
  for (const auto& [link, target] : targets) {
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(dir / link))) << link;
    EXPECT_EQ(fs::read_symlink(dir / link), target) << link;
  }
  EXPECT_EQ(dir.read(c.real), rebuilt_container());
  EXPECT_EQ(without(dir.tree(), c.real), without(before, c.real));
  EXPECT_FALSE(holds_temporary_files(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Links, MglkKeepsLinks, testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ permission bits

// Writes x.mglk and an edit for it, lets `mark` set on the container what
// the rebuild is to keep, rebuilds it, and checks the rebuild and that
// nothing else changed; `check` looks at what was kept.
void rebuild_in_place(const std::function<void(const fs::path&)>& mark,
                      const std::function<void(const fs::path&)>& check) {
  ScratchDir dir;
  dir.write("x.mglk", kContainer);
  dir.write("x/x_00.tm2", kEdit);
  mark(dir / "x.mglk");
  if (testing::Test::HasFatalFailure()) return;
  const Tree before = dir.tree();

  const RunResult r = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n+ x/x_00.tm2\n");
  EXPECT_EQ(dir.read("x.mglk"), rebuilt_container());
  check(dir / "x.mglk");
  EXPECT_EQ(without(dir.tree(), "x.mglk"), without(before, "x.mglk"));
  EXPECT_FALSE(holds_temporary_files(dir.path()));
}

// Linux keeps every bit. Wine holds a Windows access list in the mode bits:
// the owner's access goes to the owner and the group alike, and with
// execute, so that only the owner's and the others' read and write come
// back as they were (640 as 770); a list equal to a new file's is left
// alone, so that 644 stays 644.
class MglkKeepsPermissionBits : public testing::TestWithParam<mode_t> {};

TEST_P(MglkKeepsPermissionBits, OnTheRebuiltContainer) {
  const mode_t mode = GetParam();
  rebuild_in_place(
      [&](const fs::path& container) {
        fs::permissions(container, fs::perms(mode));
        ASSERT_EQ(mode_of(container), mode);
      },
      [&](const fs::path& container) {
        const mode_t after = mode_of(container);
        if (!testing_windows_build() || mode == 0644) {
          EXPECT_EQ(after, mode) << std::oct << after;
        } else {
          EXPECT_EQ(after & 0606, mode & 0606) << std::oct << after;
        }
      });
}

INSTANTIATE_TEST_SUITE_P(PermissionBits, MglkKeepsPermissionBits,
                         testing::Values(0644, 0640, 0600, 0604, 0755, 0444, 0400, 04755, 02640),
                         [](const auto& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Mode%04o",
                                         static_cast<unsigned>(info.param));
                           return std::string(name);
                         });

// ----------------------------------------------------------- attributes

// Wine shows the archive attribute on every file and cannot clear it, so
// every row has it.
class MglkKeepsAttributes : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!testing_windows_build()) GTEST_SKIP() << "attributes are Windows ones";
  }
};

TEST_P(MglkKeepsAttributes, OnTheRebuiltContainer) {
  const std::string& letters = GetParam();
  rebuild_in_place(
      [&](const fs::path& container) {
        set_attributes(container, letters);
        ASSERT_EQ(attributes_of(container), letters);
      },
      [&](const fs::path& container) { EXPECT_EQ(attributes_of(container), letters); });
}

INSTANTIATE_TEST_SUITE_P(Attributes, MglkKeepsAttributes,
                         testing::Values("A", "RA", "HA", "SA", "HSA", "RHSA"),
                         [](const auto& info) { return info.param; });

// ------------------------------------------------- a refused replacement

// Sets or clears the immutable flag, which makes the file system refuse to
// rename over the file, to change its mode or attributes and to remove it,
// even to root. False where that cannot be done (no such flag, no right).
bool set_immutable(const fs::path& file, bool on) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// Clears the flag again, whatever the test does, so that the scratch
// directory can be removed.
struct ImmutableFile {
  explicit ImmutableFile(fs::path file) : path(std::move(file)) {
    made = set_immutable(path, true);
  }
  ~ImmutableFile() {
    if (made) set_immutable(path, false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  fs::path path;
  bool made = false;
};

struct RefusedCase {
  const char* name;
  mode_t mode;
  std::string attributes;  // set on Windows builds
  std::string real;        // the container's file; x.mglk is a link to it when it is another
};

class MglkRefusedReplacement : public testing::TestWithParam<RefusedCase> {};

// The old container stays as it was, mode and attributes included, and no
// temporary file is left, whether the refusal comes at the move itself or,
// for a read-only container, when its attribute is cleared for the move.
// The message names the container as it was given.
TEST_P(MglkRefusedReplacement, LeavesTheContainerAsItWas) {
  const RefusedCase& c = GetParam();
  ScratchDir dir;
  dir.write(c.real, kContainer);
  dir.write("x/x_00.tm2", kEdit);
  if (c.real != "x.mglk") fs::create_symlink(c.real, dir / "x.mglk");
  fs::permissions(dir / c.real, fs::perms(c.mode));
  const mode_t mode = mode_of(dir / c.real);
  if (testing_windows_build()) {
    set_attributes(dir / c.real, c.attributes);
    ASSERT_EQ(attributes_of(dir / c.real), c.attributes);
  }
  const Tree before = dir.tree();
  RunResult r;
  {
    ImmutableFile locked(dir / c.real);
    if (!locked.made) GTEST_SKIP() << "the file system here has no immutable files for this user";
    r = dir.run({"mglk", "x.mglk"});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n+ x/x_00.tm2\nCan't replace file x.mglk\n");
  EXPECT_EQ(dir.tree(), before);
  EXPECT_EQ(mode_of(dir / c.real), mode);
  if (testing_windows_build()) {
    EXPECT_EQ(attributes_of(dir / c.real), c.attributes);
  }
  if (c.real != "x.mglk") {
    EXPECT_EQ(fs::read_symlink(dir / "x.mglk"), c.real);
  }
  EXPECT_FALSE(holds_temporary_files(dir.path()));
}

const RefusedCase kRefusedCases[] = {
    {"Writable", 0640, "HA", "x.mglk"},
    {"ReadOnly", 0444, "RHSA", "x.mglk"},
    {"ReadOnlyThroughALink", 0444, "RA", "store/real.mglk"},
};

INSTANTIATE_TEST_SUITE_P(RefusedReplacement, MglkRefusedReplacement,
                         testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
