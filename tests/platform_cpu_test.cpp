// The default thread count follows the CPUs the process may run on, read
// through the library in a child process whose affinity mask is narrowed.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "common/work_queue.h"

#ifdef __linux__
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

TEST(PlatformCpus, AtLeastOneAndNoMoreThanTheHostHas) {
  const unsigned allowed = plat_allowed_cpu_count();
  EXPECT_GE(allowed, 1u);
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores != 0) {
    EXPECT_LE(allowed, cores);
  }
}

#ifdef __linux__

// Runs 16 jobs on a queue of the default thread count and returns how many
// distinct threads ran them, and whether any ran on the caller.
std::string default_queue_report() {
  std::mutex mutex;
  std::set<std::thread::id> ran;
  WorkQueue queue;
  work_queue_start(queue, 0, std::vector<uint64_t>(16, 1), 16, [&](size_t, size_t) {
    std::lock_guard<std::mutex> lock(mutex);
    ran.insert(std::this_thread::get_id());
  });
  for (size_t job = 0; job < 16; ++job) {
    work_queue_wait(queue, job);
    work_queue_release(queue, job);
  }
  work_queue_stop(queue);
  const bool caller = ran.count(std::this_thread::get_id()) != 0;
  return "allowed " + std::to_string(plat_allowed_cpu_count()) + " threads " +
         std::to_string(work_queue_threads(0)) + " ran on " + std::to_string(ran.size()) +
         (caller ? " caller" : " workers");
}

// The report of a child process limited to the first `cpus` CPUs of this
// one's mask, or "" when there are not that many.
std::string report_on_cpus(size_t cpus) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return "";
  cpu_set_t narrowed;
  CPU_ZERO(&narrowed);
  size_t taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &narrowed);
      ++taken;
    }
  }
  if (taken < cpus) return "";
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::string report = sched_setaffinity(0, sizeof narrowed, &narrowed) == 0
                             ? default_queue_report()
                             : "setaffinity failed";
    const ssize_t written = write(pipe_ends[1], report.data(), report.size());
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child failed)";
  return report;
}

TEST(PlatformCpus, OneAllowedCpuStartsNoWorker) {
  // Every job then runs on the caller, in the queue's wait.
  EXPECT_EQ(report_on_cpus(1), "allowed 1 threads 1 ran on 1 caller");
}

TEST(PlatformCpus, TwoAllowedCpusStartTwoWorkersAtMost) {
  const std::string report = report_on_cpus(2);
  if (report.empty()) GTEST_SKIP() << "fewer than two CPUs to narrow to";
  // Two workers; a quick job may leave one of them nothing to do.
  EXPECT_TRUE(report == "allowed 2 threads 2 ran on 2 workers" ||
              report == "allowed 2 threads 2 ran on 1 workers")
      << report;
}

#endif

}  // namespace
