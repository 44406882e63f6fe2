// How pack puts its new pair in place of the earlier one: a run killed at
// any moment leaves the `new_` names holding a complete pair, or the files
// of an interrupted commit, which the next pack puts right (finishing the
// new pair when it was complete, else keeping the earlier one) and names.
//
// The kill test packs a BIN of SLZPACK_KILL_TEST_MB MiB (8 by default); for
// the size of a real disc's archive, by hand:
//   SLZPACK_KILL_TEST_MB=200 build/slzpack_e2e --gtest_filter='PairCommit.*'
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"

namespace fs = std::filesystem;

namespace {

const char kNewPrefix[] = "$$$NEW$$$";
const char kOldPrefix[] = "$$$OLD$$$";
const char kFinished[] =
    "\nThe new pair of an interrupted pack was complete: put in place as new_DATA.BIN and "
    "new_DATA.TBL";
const char kDropped[] =
    "\nThe new pair of an interrupted pack was not complete; new_DATA.BIN and new_DATA.TBL stay "
    "as they were";
// What pack says when the replacement of entry 1 is a FIFO: it stops after
// the recovery and before it writes anything, so that the test sees what
// the recovery left.
const char kStopped[] = "\nPlease wait...\n\nDATA_FILES/00001.bin is not a regular file\n";

uint64_t archive_mib() {
  const char* mib = std::getenv("SLZPACK_KILL_TEST_MB");
  return mib ? std::strtoull(mib, nullptr, 10) : 8;
}

// A BIN of a small entry 0 and a large, sparse entry 1, and its TBL.
void put_large_archive(const ScratchDir& dir, uint64_t large) {
  const Bytes small(40, 'A');
  ASSERT_TRUE(
      write_sparse_file((dir / "DATA.BIN").string(), 64 + large,
                        {{0, small}, {64, bytes_of("TIM2")}, {64 + large - 4, bytes_of("tail")}}));
  dir.write(
      "DATA.TBL",
      tbl_bytes({{24, data_word_of(small)}, {64, 0}, {static_cast<uint32_t>(64 + large), 0}}));
}

// The two replacements for entry 0 the runs take in turn, and so the two
// pairs they write.
Bytes replacement(int which) { return Bytes(which == 0 ? 30 : 50, which == 0 ? 'B' : 'C'); }

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::exists(a, ec) || !fs::exists(b, ec) || fs::file_size(a) != fs::file_size(b)) {
    return false;
  }
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20);
  std::vector<char> bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() ||
        !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) {
      return false;
    }
  }
  return fa.eof() && fb.eof();
}

// Which reference pair (ref/0.*, ref/1.*) the `new_` names hold; -1: none,
// or a mixed or partial pair.
int pair_held(const ScratchDir& dir, const fs::path& ref) {
  for (int which : {0, 1}) {
    const std::string n = std::to_string(which);
    if (same_file(dir / "new_DATA.BIN", ref / (n + ".BIN")) &&
        same_file(dir / "new_DATA.TBL", ref / (n + ".TBL"))) {
      return which;
    }
  }
  return -1;
}

// The names of the commit's own kind, and any other temporary name.
std::vector<std::string> commit_leftovers(const ScratchDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kNewPrefix, 0) == 0 || name.rfind(kOldPrefix, 0) == 0 ||
        name.rfind("$$$TEMP$$$", 0) == 0) {
      out.push_back(name);
    }
  }
  return out;
}

// Runs the pack that stops after the recovery: entry 1's replacement is a
// FIFO for the length of the run.
RunResult recover(const ScratchDir& dir) {
  const fs::path fifo = dir / "DATA_FILES/00001.bin";
  EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  RunOptions o;
  o.timeout_seconds = 600;
  RunResult r = dir.run_with(o, {"pack", "DATA.BIN", "DATA.TBL"});
  fs::remove(fifo);
  return r;
}

// The two pairs a pack of the large archive writes, as references, and the
// time one pack takes.
struct References {
  TestDir dir{"pair-refs"};
  double seconds = 0;
};

void make_references(References& refs, uint64_t large) {
  ScratchDir dir;
  put_large_archive(dir, large);
  for (int which : {0, 1}) {
    dir.write("DATA_FILES/00000.bin", replacement(which));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dir.run({"pack", "DATA.BIN", "DATA.TBL"}).status, 0);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    refs.seconds = which == 0 ? took : std::min(refs.seconds, took);
    const std::string n = std::to_string(which);
    fs::rename(dir / "new_DATA.BIN", refs.dir.path() / (n + ".BIN"));
    fs::rename(dir / "new_DATA.TBL", refs.dir.path() / (n + ".TBL"));
  }
}

// Kills pack again and again at moments spread over the whole run, and at
// moments when the commit's own names are there: every time, the recovery
// that follows leaves the `new_` names holding the pair that was there
// before or the one the killed run was writing, never a mix, and nothing
// else of the commit.
TEST(PairCommit, KilledAtAnyMomentLeavesACompletePair) {
  if (testing_windows_build()) GTEST_SKIP() << "kills and FIFOs are POSIX ones";
  const uint64_t large = archive_mib() << 20;
  References refs;
  make_references(refs, large);
  ScratchDir dir;
  put_large_archive(dir, large);
  dir.write("DATA_FILES/00000.bin", replacement(0));
  ASSERT_EQ(dir.run({"pack", "DATA.BIN", "DATA.TBL"}).status, 0);
  int held = 0;
  ASSERT_EQ(pair_held(dir, refs.dir.path()), 0);

  int kills = 0;
  int finished = 0;
  int dropped = 0;
  for (int round = 1; kills < 32 && round < 200; ++round) {
    const int writing = round % 2;
    dir.write("DATA_FILES/00000.bin", replacement(writing));
    // Moments spread evenly over a run's length (a golden-ratio sequence),
    // and every third round the first moment the commit's names show.
    const double at = refs.seconds * std::fmod(round * 0.6180339887, 1.0);
    const bool at_commit = round % 3 == 0;
    const auto start = std::chrono::steady_clock::now();
    RunOptions o;
    o.timeout_seconds = 600;
    o.kill_when = [&] {
      if (at_commit) {
        for (const auto& e : fs::directory_iterator(dir.path())) {
          const std::string name = e.path().filename().string();
          if (name.rfind(kNewPrefix, 0) == 0 || name.rfind(kOldPrefix, 0) == 0) return true;
        }
        return false;
      }
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= at;
    };
    const RunResult killed = dir.run_with(o, {"pack", "DATA.BIN", "DATA.TBL"});
    if (killed.status == 0) {
      // Done before the moment came: the new pair, whole.
      ASSERT_EQ(pair_held(dir, refs.dir.path()), writing) << "round " << round;
      held = writing;
      continue;
    }
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out;
    ++kills;
    const RunResult r = recover(dir);
    ASSERT_EQ(r.status, 1) << r.out;
    const int now = pair_held(dir, refs.dir.path());
    if (r.out == std::string(kFinished) + kStopped) {
      ++finished;
      EXPECT_EQ(now, writing) << "round " << round;
    } else if (r.out == std::string(kDropped) + kStopped) {
      ++dropped;
      EXPECT_EQ(now, held) << "round " << round;
    } else {
      EXPECT_EQ(r.out, kStopped) << "round " << round;
      EXPECT_TRUE(now == held || now == writing) << "round " << round;
    }
    ASSERT_NE(now, -1) << "round " << round << ": no complete pair";
    EXPECT_EQ(commit_leftovers(dir), std::vector<std::string>{}) << "round " << round;
    held = now;
  }
  EXPECT_GE(kills, 32);
  // One more run completes as any other.
  dir.write("DATA_FILES/00000.bin", replacement(1 - held));
  EXPECT_EQ(dir.run({"pack", "DATA.BIN", "DATA.TBL"}).status, 0);
  EXPECT_EQ(pair_held(dir, refs.dir.path()), 1 - held);
  EXPECT_EQ(commit_leftovers(dir), std::vector<std::string>{});
  std::printf("[ kills %d: finished %d, dropped %d ]\n", kills, finished, dropped);
}

// Every state a commit passes through, made by hand with a foreign id: the
// recovery finishes the new pair (1) whenever its TBL was waiting or an
// earlier file had been moved aside, and otherwise keeps the earlier pair
// (0) and removes the lone new BIN.
struct StateCase {
  const char* name;
  // Where each file stands: "B", "T" (the `new_` names), "NB", "NT" (the
  // $$$NEW$$$ names), "OB", "OT" (the $$$OLD$$$ names); the earlier pair
  // is 0, the new one 1.
  std::vector<std::pair<std::string, int>> files;
  int recovered;  // the pair the `new_` names hold afterwards
  bool finished;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class PairCommitState : public testing::TestWithParam<StateCase> {};

TEST_P(PairCommitState, IsPutRight) {
  if (testing_windows_build()) GTEST_SKIP() << "FIFOs are POSIX ones";
  const StateCase& c = GetParam();
  References refs;
  make_references(refs, 64 << 10);
  ScratchDir dir;
  put_large_archive(dir, 64 << 10);
  dir.write("DATA_FILES/00000.bin", replacement(0));
  // Another run's commit: its pid is no pid of this run.
  const std::string id = ".999999999-7";
  for (const auto& [where, which] : c.files) {
    const std::string ext = where.back() == 'B' ? "BIN" : "TBL";
    const std::string prefix = where.size() == 1 ? "" : where[0] == 'N' ? kNewPrefix : kOldPrefix;
    const std::string name = prefix + "new_DATA." + ext + (where.size() == 1 ? "" : id);
    fs::copy_file(refs.dir.path() / (std::to_string(which) + "." + ext), dir / name);
  }
  const RunResult r = recover(dir);
  EXPECT_EQ(r.out, std::string(c.finished ? kFinished : kDropped) + kStopped);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pair_held(dir, refs.dir.path()), c.recovered);
  EXPECT_EQ(commit_leftovers(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    PairCommit, PairCommitState,
    testing::Values(StateCase{"NewBinOnly", {{"B", 0}, {"T", 0}, {"NB", 1}}, 0, false},
                    StateCase{"BothWaiting", {{"B", 0}, {"T", 0}, {"NB", 1}, {"NT", 1}}, 1, true},
                    StateCase{"TblAside", {{"B", 0}, {"OT", 0}, {"NB", 1}, {"NT", 1}}, 1, true},
                    StateCase{"BothAside", {{"OB", 0}, {"OT", 0}, {"NB", 1}, {"NT", 1}}, 1, true},
                    StateCase{"BinInPlace", {{"B", 1}, {"OB", 0}, {"OT", 0}, {"NT", 1}}, 1, true},
                    StateCase{"BothInPlace", {{"B", 1}, {"T", 1}, {"OB", 0}, {"OT", 0}}, 1, true},
                    StateCase{"OneEarlierLeft", {{"B", 1}, {"T", 1}, {"OB", 0}}, 1, true},
                    StateCase{"FirstPairWaiting", {{"NB", 1}, {"NT", 1}}, 1, true},
                    StateCase{"FirstPairBinInPlace", {{"B", 1}, {"NT", 1}}, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Temporary names of any other kind are not the commit's: a file there is
// never moved or removed, and the pack goes on as usual.
TEST(PairCommit, OtherTemporaryNamesAreLeftAlone) {
  ScratchDir dir;
  put_large_archive(dir, 64 << 10);
  dir.write("DATA_FILES/00000.bin", replacement(0));
  const std::vector<std::string> planted = {"$$$TEMP$$$new_DATA.TBL.1-1", "$$$NEW$$$new_DATA.TBL",
                                            "$$$OLD$$$new_DATA.TBL.x-1", "$$$NEW$$$DATA.TBL.1-1"};
  for (const std::string& name : planted) dir.write(name, bytes_of("someone else's"));
  const RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, "\nPlease wait...\n\n+ DATA_FILES/00000.bin\n");
  EXPECT_EQ(r.status, 0);
  for (const std::string& name : planted) EXPECT_EQ(dir.read(name), bytes_of("someone else's"));
}

// While another run packs the BIN, a second pack touches nothing: not the
// commit under way (here a lone new BIN, which a recovery would remove),
// not the pair. The first run's claim is held here by the test itself.
TEST(PairCommit, ASecondPackWaitsForNoOneAndTouchesNothing) {
  if (testing_windows_build()) GTEST_SKIP() << "the claim is held by this POSIX process";
  ScratchDir dir;
  put_large_archive(dir, 64 << 10);
  dir.write("DATA_FILES/00000.bin", replacement(0));
  const std::string under_way = std::string(kNewPrefix) + "new_DATA.BIN.999999999-7";
  dir.write(under_way, bytes_of("the other run's new BIN"));
  const int held = open((dir / "DATA.BIN").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const RunResult busy = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(busy.out,
            "\nAnother run is packing DATA.BIN now; pack it again when that run has finished\n");
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(dir.read(under_way), bytes_of("the other run's new BIN"));
  EXPECT_FALSE(fs::exists(dir / "new_DATA.BIN"));
  EXPECT_FALSE(fs::exists(dir / "new_DATA.TBL"));
  // list and check read the BIN meanwhile.
  EXPECT_EQ(dir.run({"check", "DATA.BIN", "DATA.TBL"}).status, 0);
  close(held);
  // The claim went with the other run: the next pack puts its leftover
  // right and writes its own pair.
  const RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, std::string(kDropped) + "\nPlease wait...\n\n+ DATA_FILES/00000.bin\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(commit_leftovers(dir), std::vector<std::string>{});
}

}  // namespace
