// Times the library's modes with one thread against several, which the
// programs cannot be asked for (they always use every core):
//
//   pack_threads pack BIN TBL [THREADS]
//     pack_archive with 1 thread and with THREADS (default 0: one per
//     core), three runs each, interleaved. Prints "pack T1 TN SAME C1 CN":
//     the best seconds of each, whether the two new pairs are byte-identical,
//     and the CPU seconds (user and system, every thread of the process) of
//     each one's best run, which tell whether the all-thread run spends more
//     CPU on the same work or only waits less; the new pair of the last run
//     is left. A second line, "counts pack faults F1 FN waits W1 WN
//     preempted P1 PN", gives the same runs' page faults and context
//     switches (a thread waiting; a thread put aside for another): counts
//     that a shared machine disturbs less than the wall time.
//   pack_threads mglk CONTAINER [THREADS]
//     the same for mglk_container; the container is put back before every
//     run, so each rebuilds the original, and is left as it was.
//   pack_threads unpack BIN TBL THREADS...
//     unpack_archive with each thread count, best of three, the output
//     directory removed before every run. Prints "unpack THREADS SECONDS"
//     per count.
//   pack_threads list BIN TBL [THREADS]
//     list_archive with 1 thread and with THREADS, as for pack; SAME tells
//     whether the two listings are byte-identical. The listings go to
//     BIN.list1 and BIN.listn, which are removed again.
//
// The modes' own messages go to standard output; the figures go to standard
// error, one line each.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "archive/archive.h"
#include "common/file_io.h"
#include "common/paths.h"
#include "mglk/mglk.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;

// What the process has spent so far, every thread together.
struct Spent {
  double cpu = 0;      // user and system seconds
  long faults = 0;     // page faults served without a read
  long waits = 0;      // context switches of a thread that had to wait
  long preempted = 0;  // context switches of a thread put aside for another
};

Spent spent_so_far() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_minflt, usage.ru_nvcsw,
          usage.ru_nivcsw};
}

struct Timing {
  double wall = 1e30;
  Spent spent;  // of the run with the best wall time
};

double seconds_of(const std::function<bool()>& run, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = run() && ok;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fflush(stdout);
  return took.count();
}

// One run into `best` when its wall time beats the best so far.
void time_run(const std::function<bool()>& run, bool& ok, Timing& best) {
  const Spent before = spent_so_far();
  const double wall = seconds_of(run, ok);
  const Spent after = spent_so_far();
  if (wall < best.wall) {
    best = {wall,
            {after.cpu - before.cpu, after.faults - before.faults, after.waits - before.waits,
             after.preempted - before.preempted}};
  }
}

bool same_files(const fs::path& a, const fs::path& b) {
  FilePtr fa = open_file(a.string(), "rb");
  FilePtr fb = open_file(b.string(), "rb");
  std::vector<uint8_t> da;
  std::vector<uint8_t> db;
  return fa && fb && read_whole_file(fa.get(), da) && read_whole_file(fb.get(), db) && da == db;
}

fs::path beside(const fs::path& path, const std::string& prefix) {
  return path.parent_path() / (prefix + path.filename().string());
}

// Best times of `one` and `many`, run in turns; `keep_one` saves what the
// one-thread run wrote, for the comparison.
bool time_both(const std::function<bool()>& one, const std::function<bool()>& many,
               const std::function<void()>& prepare, const std::function<void()>& keep_one,
               Timing& best_one, Timing& best_many) {
  bool ok = true;
  best_one = best_many = Timing();
  for (int run = 0; run < kRuns; ++run) {
    prepare();
    time_run(one, ok, best_one);
    keep_one();
    prepare();
    time_run(many, ok, best_many);
  }
  return ok;
}

void print_figures(const char* mode, const Timing& one, const Timing& many, bool same) {
  std::fprintf(stderr, "%s %.4f %.4f %s %.4f %.4f\n", mode, one.wall, many.wall,
               same ? "yes" : "no", one.spent.cpu, many.spent.cpu);
  std::fprintf(stderr, "counts %s faults %ld %ld waits %ld %ld preempted %ld %ld\n", mode,
               one.spent.faults, many.spent.faults, one.spent.waits, many.spent.waits,
               one.spent.preempted, many.spent.preempted);
}

int time_pack(const std::string& bin, const std::string& tbl, unsigned threads) {
  const fs::path new_bin = beside(bin, "new_");
  const fs::path new_tbl = beside(tbl, "new_");
  const fs::path one_bin = beside(bin, "one_");
  const fs::path one_tbl = beside(tbl, "one_");
  std::error_code ec;
  Timing t1;
  Timing tn;
  const bool ok = time_both([&] { return pack_archive(bin, tbl, 1); },
                            [&] { return pack_archive(bin, tbl, threads); },
                            [&] {
                              fs::remove(new_bin, ec);
                              fs::remove(new_tbl, ec);
                            },
                            [&] {
                              fs::rename(new_bin, one_bin, ec);
                              fs::rename(new_tbl, one_tbl, ec);
                            },
                            t1, tn);
  const bool same = same_files(one_bin, new_bin) && same_files(one_tbl, new_tbl);
  fs::remove(one_bin, ec);
  fs::remove(one_tbl, ec);
  print_figures("pack", t1, tn, same);
  return ok ? 0 : 1;
}

int time_mglk(const std::string& path, unsigned threads) {
  const fs::path original = beside(path, "orig_");
  const fs::path one = beside(path, "one_");
  std::error_code ec;
  fs::copy_file(path, original, fs::copy_options::overwrite_existing, ec);
  if (ec) return 1;
  Timing t1;
  Timing tn;
  const bool ok = time_both(
      [&] { return mglk_container(path, 1); }, [&] { return mglk_container(path, threads); },
      [&] { fs::copy_file(original, path, fs::copy_options::overwrite_existing, ec); },
      [&] { fs::copy_file(path, one, fs::copy_options::overwrite_existing, ec); }, t1, tn);
  const bool same = same_files(one, path);
  fs::copy_file(original, path, fs::copy_options::overwrite_existing, ec);
  fs::remove(one, ec);
  fs::remove(original, ec);
  print_figures("mglk", t1, tn, same);
  return ok ? 0 : 1;
}

int time_unpack(const std::string& bin, const std::string& tbl,
                const std::vector<unsigned>& counts) {
  const std::string dir = base_name_of(bin);
  std::error_code ec;
  bool ok = true;
  for (unsigned threads : counts) {
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
      fs::remove_all(dir, ec);
      best = std::min(best, seconds_of([&] { return unpack_archive(bin, tbl, threads); }, ok));
    }
    std::fprintf(stderr, "unpack %u %.4f\n", threads, best);
  }
  return ok ? 0 : 1;
}

// Runs `run` with standard output going to the file `path`.
std::function<bool()> into_file(const std::string& path, std::function<bool()> run) {
  return [path, run = std::move(run)] {
    std::fflush(stdout);
    const int saved = dup(1);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved < 0 || file < 0) return false;
    dup2(file, 1);
    close(file);
    const bool ok = run();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return ok;
  };
}

int time_list(const std::string& bin, const std::string& tbl, unsigned threads) {
  const std::string one = bin + ".list1";
  const std::string many = bin + ".listn";
  Timing t1;
  Timing tn;
  // list fails on a damaged archive but still lists it: only the output counts.
  time_both(
      into_file(one, [&] { return list_archive(bin, tbl, 1) || true; }),
      into_file(many, [&] { return list_archive(bin, tbl, threads) || true; }), [] {}, [] {}, t1,
      tn);
  const bool same = same_files(one, many);
  std::error_code ec;
  fs::remove(one, ec);
  fs::remove(many, ec);
  print_figures("list", t1, tn, same);
  return 0;
}

unsigned count_of(const char* text) {
  return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pack" && argc >= 4)
    return time_pack(argv[2], argv[3], argc >= 5 ? count_of(argv[4]) : 0);
  if (mode == "mglk" && argc >= 3) return time_mglk(argv[2], argc >= 4 ? count_of(argv[3]) : 0);
  if (mode == "list" && argc >= 4)
    return time_list(argv[2], argv[3], argc >= 5 ? count_of(argv[4]) : 0);
  if (mode == "unpack" && argc >= 5) {
    std::vector<unsigned> counts;
    for (int k = 4; k < argc; ++k) counts.push_back(count_of(argv[k]));
    return time_unpack(argv[2], argv[3], counts);
  }
  std::fprintf(stderr,
               "usage: pack_threads pack BIN TBL [THREADS]\n"
               "       pack_threads mglk CONTAINER [THREADS]\n"
               "       pack_threads unpack BIN TBL THREADS...\n"
               "       pack_threads list BIN TBL [THREADS]\n");
  return 2;
}
