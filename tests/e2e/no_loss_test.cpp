// No file is ever lost, mixed up or left cut short, however a run ends: one
// table of the ways a run is cut off or refused (concurrent runs, files in
// the way, size and memory limits, closed pipes, kills, links), each checked
// for its status, its message, what it leaves on disk and that its inputs
// are unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, Bytes>;

const Bytes kContainer = mglk_written_layout(sample_container_contents());

// An archive of two compressed entries and a stored one; entry 1 is
// replaced by a file large enough to cross the size limits below.
FixtureArchive small_archive() {
  Bytes stream;
  EXPECT_TRUE(slz_build_stream(content_for_category("TIM2"), 1, stream));
  return build_archive({{stream, {}},
                        {slz_stream_of(3, slz_sample_text(3000, 2)), {}},
                        {content_for_category("ELF"), {}}});
}

void put_archive(const ScratchDir& dir) {
  const FixtureArchive archive = small_archive();
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
}

const Bytes kLargeReplacement = slz_sample_mixed(256 * 1024, 9);

// What a run made of several steps hands back to the table: the run whose
// status and output it checks.
struct NoLossCase {
  const char* name;
  // Empty when the case can run here, else why not.
  std::function<std::string()> impossible;
  std::function<void(const ScratchDir&)> prepare;
  std::function<RunResult(const ScratchDir&)> run;
  int status;
  std::string out;
  // What is left: checked against the tree after `prepare` (the inputs).
  std::function<void(const ScratchDir&, const Tree& before)> left;
  bool may_leave_temporary = false;  // a killed run leaves its own
};

void PrintTo(const NoLossCase& c, std::ostream* os) { *os << c.name; }

std::string posix_only() { return testing_windows_build() ? "runs on the host" : ""; }

std::string needs_file_size_limit() {
  return testing_windows_build() ? "needs a file size limit on the host" : "";
}

RunOptions size_limited(long bytes) {
  RunOptions o;
  o.file_size_limit = bytes;
  return o;
}

// The tree, each file in `changed` left out.
Tree without(Tree tree, const std::vector<std::string>& changed) {
  for (const std::string& name : changed) tree.erase(name);
  return tree;
}

// The tree without what killed runs left under temporary names.
Tree without_temporary(Tree tree) {
  std::erase_if(tree, [](const auto& file) {
    return fs::path(file.first).filename().string().rfind("$$$TEMP$$$", 0) == 0;
  });
  return tree;
}

// Both runs at once, as `xargs -P` starts them.
std::pair<RunResult, RunResult> side_by_side(const ScratchDir& dir, std::vector<std::string> a,
                                             std::vector<std::string> b) {
  RunResult ra;
  std::thread other([&] { ra = dir.run(a); });
  RunResult rb = dir.run(b);
  other.join();
  return {ra, rb};
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::function<bool()> after(std::chrono::microseconds delay) {
  const auto start = std::chrono::steady_clock::now();
  return [=] { return std::chrono::steady_clock::now() - start >= delay; };
}

std::string needs_ordinary_user() {
  if (testing_windows_build()) return "runs on the host";
  if (!can_drop_privileges()) return "needs root to make a directory shared with another user";
  if (!unprivileged_run_possible()) return "user 65534 cannot run slzpack here";
  return "";
}

RunOptions as_ordinary_user() {
  RunOptions user;
  user.unprivileged = true;
  return user;
}

// Root's container and its edited resource in a directory every user may
// write to, with the sticky bit.
void prepare_shared_directory(const ScratchDir& dir) {
  dir.write("shared/x.mglk", kContainer);
  dir.write("shared/x/x_00.tm2", bytes_of("TIM2 edited"));
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(dir / "shared", fs::perms(01777));
  fs::permissions(dir / "shared/x.mglk", fs::perms(0666));
}

// The container with two large resources, so that unmglk is caught in the
// middle of one, and the files unmglk writes for it.
MglkContents large_container() {
  MglkContents c = sample_container_contents();
  c.indexed[0] = resource_with_magic("TIM2", 24 << 20, 5);
  c.chained.back() = resource_with_magic("EFFE", 24 << 20, 6);
  return c;
}

const std::vector<NoLossCase> kCases = {
    {"TwoMglkRunsOnTwoContainersOfOneDirectory", posix_only,
     [](const ScratchDir& dir) {
       for (const char* c : {"a", "b"}) {
         dir.write(std::string(c) + ".mglk", kContainer);
         dir.write(std::string(c) + "/" + c + "_00.tm2", bytes_of(std::string("TIM2 edited ") + c));
       }
     },
     [](const ScratchDir& dir) {
       // One at a time first: what each must come to.
       const Bytes old = dir.read("a.mglk");
       EXPECT_EQ(dir.run({"mglk", "a.mglk"}).status, 0);
       EXPECT_EQ(dir.run({"mglk", "b.mglk"}).status, 0);
       const Bytes want_a = dir.read("a.mglk");
       const Bytes want_b = dir.read("b.mglk");
       EXPECT_NE(want_a, old);
       RunResult last;
       for (int round = 0; round < 8; ++round) {
         dir.write("a.mglk", old);
         dir.write("b.mglk", old);
         const auto [a, b] = side_by_side(dir, {"mglk", "a.mglk"}, {"mglk", "b.mglk"});
         EXPECT_EQ(b.out, "\n+ b/b_00.tm2\n") << round;
         EXPECT_EQ(b.status, 0) << round;
         EXPECT_TRUE(dir.read("a.mglk") == want_a) << round;
         EXPECT_TRUE(dir.read("b.mglk") == want_b) << round;
         last = a;
       }
       return last;
     },
     0, "\n+ a/a_00.tm2\n",
     [](const ScratchDir& dir, const Tree& before) {
       EXPECT_EQ(without(dir.tree(), {"a.mglk", "b.mglk"}), without(before, {"a.mglk", "b.mglk"}));
     }},

    {"TwoMglkRunsOnOneContainer", posix_only,
     [](const ScratchDir& dir) {
       dir.write("x.mglk", kContainer);
       dir.write("x/x_00.tm2", bytes_of("TIM2 edited"));
     },
     [](const ScratchDir& dir) {
       EXPECT_EQ(dir.run({"mglk", "x.mglk"}).status, 0);
       const Bytes want = dir.read("x.mglk");
       RunResult last;
       for (int round = 0; round < 8; ++round) {
         dir.write("x.mglk", kContainer);
         const auto [a, b] = side_by_side(dir, {"mglk", "x.mglk"}, {"mglk", "x.mglk"});
         EXPECT_EQ(b.status, 0) << round;
         EXPECT_TRUE(dir.read("x.mglk") == want) << round;
         last = a;
       }
       return last;
     },
     0, "\n+ x/x_00.tm2\n",
     [](const ScratchDir& dir, const Tree& before) {
       EXPECT_EQ(without(dir.tree(), {"x.mglk"}), without(before, {"x.mglk"}));
       EXPECT_NE(dir.read("x.mglk"), kContainer);
     }},

    {"PreMadeTemporaryFile", nullptr,
     [](const ScratchDir& dir) {
       dir.write("x.mglk", kContainer);
       dir.write("x/x_00.tm2", bytes_of("TIM2 edited"));
       dir.write("$$$TEMP$$$", bytes_of("someone else's"));
     },
     [](const ScratchDir& dir) {
       return dir.run({"mglk", "x.mglk"});
     },
     0, "\n+ x/x_00.tm2\n",
     [](const ScratchDir& dir, const Tree& before) {
       EXPECT_EQ(without(dir.tree(), {"x.mglk"}), without(before, {"x.mglk"}));
       EXPECT_NE(dir.read("x.mglk"), kContainer);
     }},

    {"PreMadeTemporaryLink", posix_only,
     [](const ScratchDir& dir) {
       dir.write("x.mglk", kContainer);
       dir.write("x/x_00.tm2", bytes_of("TIM2 edited"));
       dir.write("victim.txt", bytes_of("not to be touched"));
       fs::create_symlink("victim.txt", dir / "$$$TEMP$$$");
     },
     [](const ScratchDir& dir) {
       return dir.run({"mglk", "x.mglk"});
     },
     0, "\n+ x/x_00.tm2\n",
     [](const ScratchDir& dir, const Tree& before) {
       EXPECT_EQ(without(dir.tree(), {"x.mglk"}), without(before, {"x.mglk"}));
       EXPECT_FALSE(fs::is_symlink(dir / "x.mglk"));
       EXPECT_EQ(fs::read_symlink(dir / "$$$TEMP$$$"), "victim.txt");
     }},

    {"FailedPackKeepsAnEarlierCompletePair", needs_file_size_limit,
     [](const ScratchDir& dir) {
       put_archive(dir);
       EXPECT_EQ(dir.run({"pack", "DATA.BIN", "DATA.TBL"}).status, 0);  // the earlier pair
       dir.write("DATA_FILES/00001.bin", kLargeReplacement);
     },
     [](const ScratchDir& dir) {
       return dir.run_with(size_limited(32 * 1024), {"pack", "DATA.BIN", "DATA.TBL"});
     },
     1, "\nPlease wait...\n\n+ DATA_FILES/00001.bin\nCan't write file new_DATA.BIN\n",
     [](const ScratchDir& dir, const Tree& before) { EXPECT_EQ(dir.tree(), before); }},

    {"FailedPackWithoutAnEarlierPair", needs_file_size_limit,
     [](const ScratchDir& dir) {
       put_archive(dir);
       dir.write("DATA_FILES/00001.bin", kLargeReplacement);
     },
     [](const ScratchDir& dir) {
       return dir.run_with(size_limited(32 * 1024), {"pack", "DATA.BIN", "DATA.TBL"});
     },
     1, "\nPlease wait...\n\n+ DATA_FILES/00001.bin\nCan't write file new_DATA.BIN\n",
     [](const ScratchDir& dir, const Tree& before) { EXPECT_EQ(dir.tree(), before); }},

    {"PackIntoAClosedPipe", posix_only,
     [](const ScratchDir& dir) {
       put_archive(dir);
       dir.write("DATA_FILES/00001.bin", kLargeReplacement);
     },
     [](const ScratchDir& dir) {
       RunOptions closed;
       closed.closed_stdout = true;
       RunResult r = dir.run_with(closed, {"pack", "DATA.BIN", "DATA.TBL"});
       // The same pair as a run whose output is read.
       const Tree piped = dir.tree();
       fs::remove(dir / "new_DATA.BIN");
       fs::remove(dir / "new_DATA.TBL");
       EXPECT_EQ(dir.run({"pack", "DATA.BIN", "DATA.TBL"}).status, 0);
       EXPECT_EQ(dir.tree(), piped);
       return r;
     },
     // The work is complete; only what it printed was lost, which the
     // status tells.
     1, "",
     [](const ScratchDir& dir, const Tree& before) {
       EXPECT_EQ(without(dir.tree(), {"new_DATA.BIN", "new_DATA.TBL"}), before);
     }},

    {"UnpackIntoAClosedPipe", posix_only, put_archive,
     [](const ScratchDir& dir) {
       RunOptions closed;
       closed.closed_stdout = true;
       return dir.run_with(closed, {"unpack", "DATA.BIN", "DATA.TBL"});
     },
     1, "",
     [](const ScratchDir& dir, const Tree& before) {
       const Tree tree = dir.tree();
       EXPECT_EQ(
           without(tree, {"DATA/TIM2/00000.tm2", "DATA/UNSORTED/00001.bin", "DATA/ELF/00002.irx"}),
           before);
       ASSERT_EQ(tree.size(), before.size() + 3);
       EXPECT_EQ(tree.at("DATA/TIM2/00000.tm2"), content_for_category("TIM2"));
       EXPECT_EQ(tree.at("DATA/UNSORTED/00001.bin"), slz_sample_text(3000, 2));
       EXPECT_EQ(tree.at("DATA/ELF/00002.irx"), content_for_category("ELF"));
     }},

    {"UnmglkKilledThenMglk", posix_only,
     [](const ScratchDir& dir) { dir.write("x.mglk", mglk_written_layout(large_container())); },
     [](const ScratchDir& dir) {
       // What a whole run writes, beside the container.
       fs::create_directories(dir / "whole");
       fs::copy_file(dir / "x.mglk", dir / "whole/x.mglk");
       const auto start = std::chrono::steady_clock::now();
       const RunResult whole_run = dir.run({"unmglk", "whole/x.mglk"});
       EXPECT_EQ(whole_run.status, 0);
       const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
           std::chrono::steady_clock::now() - start);
       // Its lines, named as the killed runs name them.
       std::string whole_out = whole_run.out;
       for (size_t at; (at = whole_out.find("\nwhole/")) != std::string::npos;) {
         whole_out.erase(at + 1, 6);
       }
       const Tree whole = dir.tree("whole/x");
       RunResult first;
       for (int round = 0; round < 4; ++round) {
         // Once the first large resource is out, and at moments through the
         // run (a file being written has no name yet, or a temporary one).
         RunOptions kill;
         kill.kill_when = round == 0
                              ? std::function<bool()>([&] { return dir.exists("x/x_00.tm2"); })
                              : after(duration * round / 4);
         const RunResult killed = dir.run_with(kill, {"unmglk", "x.mglk"});
         // A timed kill may come after a quick run's end.
         EXPECT_TRUE(killed.status == 128 + 9 || (round > 0 && killed.status == 0)) << round;
         // Every line is out when it is printed: a killed run has shown
         // the start of a whole run's lines, whole lines only.
         EXPECT_EQ(whole_out.compare(0, killed.out.size(), killed.out), 0) << killed.out;
         EXPECT_TRUE(killed.out.size() == whole_out.size() || whole_out[killed.out.size()] == '\n')
             << killed.out;
         if (round == 0) {
           first = killed;
           first.out.clear();  // checked just above; how far it got is a matter of timing
         }
         // Every file under a final name is a whole resource.
         for (const auto& [name, bytes] : dir.tree("x")) {
           if (fs::path(name).filename().string().rfind("$$$TEMP$$$", 0) == 0) continue;
           const auto want = whole.find("whole/" + name);
           if (want == whole.end()) {
             ADD_FAILURE() << name << " is not a resource file";
             continue;
           }
           EXPECT_TRUE(bytes == want->second) << name << " holds " << bytes.size() << " bytes";
         }
         // A rebuild from what is there takes no cut file for an edit.
         EXPECT_EQ(dir.run({"mglk", "x.mglk"}).status, 0);
         EXPECT_TRUE(dir.read("x.mglk") == mglk_written_layout(large_container())) << round;
       }
       fs::remove_all(dir / "whole");
       return first;
     },
     // What it printed is checked in the run above.
     128 + 9, "",
     [](const ScratchDir& dir, const Tree& before) {
       EXPECT_TRUE(dir.read("x.mglk") == before.at("x.mglk"));
     },
     true},

    {"MglkKilledAtAnyMomentLeavesTheOldOrTheNewContainer", posix_only,
     [](const ScratchDir& dir) {
       dir.write("x.mglk", kContainer);
       dir.write("x/x_00.tm2", slz_sample_mixed(2 << 20, 8));  // takes a while to encode
     },
     [](const ScratchDir& dir) {
       const auto start = std::chrono::steady_clock::now();
       EXPECT_EQ(dir.run({"mglk", "x.mglk"}).status, 0);
       const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
           std::chrono::steady_clock::now() - start);
       const Bytes rebuilt = dir.read("x.mglk");
       constexpr int kRounds = 24;
       for (int round = 0; round < kRounds; ++round) {
         dir.write("x.mglk", kContainer);
         RunOptions kill;
         kill.kill_when = after(whole * round / (kRounds - 4));  // the last rounds finish
         const RunResult r = dir.run_with(kill, {"mglk", "x.mglk"});
         const Bytes now = dir.read("x.mglk");
         EXPECT_TRUE(now == kContainer || now == rebuilt) << round;
         EXPECT_TRUE(r.status == 0 ? now == rebuilt : r.status == 128 + 9) << round;
       }
       // And a run left alone after all those.
       dir.write("x.mglk", kContainer);
       return dir.run({"mglk", "x.mglk"});
     },
     0, "\n+ x/x_00.tm2\n",
     [](const ScratchDir& dir, const Tree& before) {
       EXPECT_EQ(without(without_temporary(dir.tree()), {"x.mglk"}), without(before, {"x.mglk"}));
     },
     true},

    {"MemoryLimitBelowWhatPackNeeds",
     [] {
       if (testing_windows_build()) return std::string("needs a memory limit on the host");
       return kSanitized ? std::string("a sanitizer reserves more than the limit") : std::string();
     },
     [](const ScratchDir& dir) {
       put_archive(dir);
       EXPECT_EQ(dir.run({"pack", "DATA.BIN", "DATA.TBL"}).status, 0);  // the earlier pair
       dir.write("DATA_FILES/00001.bin", slz_sample_mixed(48 << 20, 3));
     },
     [](const ScratchDir& dir) {
       // Enough for the program, not for the content and its stream at once.
       RunOptions o;
       o.address_space_limit = 80l << 20;
       return dir.run_with(o, {"pack", "DATA.BIN", "DATA.TBL"});
     },
     1, "\nPlease wait...\n\n+ DATA_FILES/00001.bin\nNot enough memory for DATA_FILES/00001.bin\n",
     [](const ScratchDir& dir, const Tree& before) { EXPECT_EQ(dir.tree(), before); }},

    {"UnpackThroughALinkedDirectoryOntoItsTbl", posix_only,
     [](const ScratchDir& dir) {
       const FixtureArchive archive = small_archive();
       dir.write("DATA.BIN", archive.bin);
       dir.write("00001.bin", archive.tbl);  // where entry 1 lands through the link
       fs::create_directories(dir / "DATA");
       fs::create_directory_symlink("..", dir / "DATA/UNSORTED");
     },
     [](const ScratchDir& dir) {
       return dir.run({"unpack", "DATA.BIN", "00001.bin"});
     },
     1,
     "\nAnalyzing files, please wait...\n\nDATA/TIM2/00000.tm2\nDATA/UNSORTED/00001.bin"
     "\nCan't write file DATA/UNSORTED/00001.bin: it would overwrite the input 00001.bin"
     "\nDATA/ELF/00002.irx\n",
     [](const ScratchDir& dir, const Tree& before) {
       EXPECT_EQ(without(dir.tree(), {"DATA/TIM2/00000.tm2", "DATA/ELF/00002.irx"}), before);
     }},

    {"PermissionBitsAfterMglk", posix_only,
     [](const ScratchDir& dir) {
       for (const char* c : {"a", "b"}) {
         dir.write(std::string(c) + ".mglk", kContainer);
         dir.write(std::string(c) + "/" + c + "_00.tm2", bytes_of("TIM2 edited"));
       }
       fs::permissions(dir / "a.mglk", fs::perms(0640));
       fs::permissions(dir / "b.mglk", fs::perms(0400));
     },
     [](const ScratchDir& dir) {
       EXPECT_EQ(dir.run({"mglk", "b.mglk"}).status, 0);
       return dir.run({"mglk", "a.mglk"});
     },
     0, "\n+ a/a_00.tm2\n",
     [](const ScratchDir& dir, const Tree& before) {
       EXPECT_EQ(mode_of(dir / "a.mglk"), 0640u);
       EXPECT_EQ(mode_of(dir / "b.mglk"), 0400u);
       EXPECT_NE(dir.read("a.mglk"), kContainer);
       EXPECT_EQ(dir.read("a.mglk"), dir.read("b.mglk"));
       EXPECT_EQ(without(dir.tree(), {"a.mglk", "b.mglk"}), without(before, {"a.mglk", "b.mglk"}));
     }},

    {"ContainerGivenThroughALink", posix_only,
     [](const ScratchDir& dir) {
       dir.write("store/real.mglk", kContainer);
       fs::create_symlink("store/real.mglk", dir / "x.mglk");
       dir.write("x/x_00.tm2", bytes_of("TIM2 edited"));
     },
     [](const ScratchDir& dir) {
       return dir.run({"mglk", "x.mglk"});
     },
     0, "\n+ x/x_00.tm2\n",
     [](const ScratchDir& dir, const Tree& before) {
       EXPECT_EQ(fs::read_symlink(dir / "x.mglk"), "store/real.mglk");
       EXPECT_NE(dir.read("store/real.mglk"), kContainer);
       EXPECT_EQ(without(dir.tree(), {"store/real.mglk"}), without(before, {"store/real.mglk"}));
     }},

    {"MglkInADirectoryItMayNotWrite",
     [] {
       if (testing_windows_build()) return std::string("runs on the host");
       if (can_drop_privileges() && !unprivileged_run_possible()) {
         return std::string("root writes anywhere, and user 65534 cannot run slzpack here");
       }
       return std::string();
     },
     [](const ScratchDir& dir) {
       dir.write("ro/x.mglk", kContainer);
       dir.write("ro/x/x_00.tm2", bytes_of("TIM2 edited"));
       fs::permissions(dir.path(), fs::perms(0755));
       fs::permissions(dir / "ro", fs::perms(0555));
       fs::permissions(dir / "ro/x.mglk", fs::perms(0666));
     },
     [](const ScratchDir& dir) {
       // As root every directory is writable: run as an ordinary user.
       RunOptions user;
       user.unprivileged = can_drop_privileges();
       RunResult r = dir.run_with(user, {"mglk", "ro/x.mglk"});
       fs::permissions(dir / "ro", fs::perms(0755));
       return r;
     },
     1, "\nCan't open file ro/x.mglk\n",
     [](const ScratchDir& dir, const Tree& before) { EXPECT_EQ(dir.tree(), before); }},

    // In a shared directory (sticky, like /tmp) an ordinary user may write a
    // new file but not replace one of another user's.
    {"MglkMayNotReplaceAnotherUsersContainer", needs_ordinary_user, prepare_shared_directory,
     [](const ScratchDir& dir) {
       RunResult r = dir.run_with(as_ordinary_user(), {"mglk", "shared/x.mglk"});
       return r;
     },
     1, "\n+ shared/x/x_00.tm2\nCan't replace file shared/x.mglk\n",
     [](const ScratchDir& dir, const Tree& before) { EXPECT_EQ(dir.tree(), before); }},

    {"SlzMayNotReplaceAnotherUsersFile", needs_ordinary_user, prepare_shared_directory,
     [](const ScratchDir& dir) {
       RunResult r = dir.run_with(as_ordinary_user(),
                                  {"c", "1", "shared/x/x_00.tm2", "shared/x.mglk"}, Program::Slz);
       return r;
     },
     1, "\nCan't replace file shared/x.mglk\n",
     [](const ScratchDir& dir, const Tree& before) { EXPECT_EQ(dir.tree(), before); }},

    {"SlzEncodeAndDecodeInPlace", nullptr,
     [](const ScratchDir& dir) { dir.write("f", slz_sample_text(5000, 4)); },
     [](const ScratchDir& dir) {
       const RunResult c = dir.run_slz({"c", "1", "f", "f"});
       EXPECT_EQ(c.out, "\nf\n");
       EXPECT_EQ(c.status, 0);
       EXPECT_EQ(dir.read("f"), slz_stream_of(1, slz_sample_text(5000, 4)));
       return dir.run_slz({"d", "f", "f"});
     },
     0, "\nf\n", [](const ScratchDir& dir, const Tree& before) { EXPECT_EQ(dir.tree(), before); }},
};

class NoLoss : public testing::TestWithParam<NoLossCase> {};

TEST_P(NoLoss, NothingIsLostMixedOrCut) {
  const NoLossCase& c = GetParam();
  if (c.impossible) {
    const std::string why = c.impossible();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  ScratchDir dir;
  c.prepare(dir);
  const Tree before = dir.tree();
  const std::vector<std::string> temporary_before = temporary_files(dir.path());
  const RunResult r = c.run(dir);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  c.left(dir, before);
  // Named like a temporary file: only what was there before the run.
  if (!c.may_leave_temporary) {
    EXPECT_EQ(temporary_files(dir.path()), temporary_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NoLoss, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
