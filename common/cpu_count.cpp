// How many CPUs the program may use, as each host tells it.
#include <algorithm>
#include <thread>

#include "common/platform.h"

#ifdef _WIN32

#define SLZPACK_WINDOWS_API
#include "common/portable.h"

unsigned plat_allowed_cpu_count() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

#else

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#ifdef __linux__
#include <sched.h>
#endif

namespace {

#ifdef __linux__

// The CPUs in the affinity mask, 0 when the host does not tell.
unsigned affinity_cpu_count() {
  // The mask grows with the CPUs the kernel knows of; a set too small for
  // it fails with EINVAL.
  for (size_t cpus = 1024; cpus <= (size_t{1} << 20); cpus *= 4) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int result = sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return static_cast<unsigned>(count);
    if (errno != EINVAL) return 0;
  }
  return 0;
}

// CPUs' worth of a quota of `quota` in every `period` (both in
// microseconds), rounded up; 0 for none or a value that makes no sense.
unsigned quota_cpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

// The tightest quota in the cgroup at `dir` and the ones above it, up to
// `root`; 0 for none. cgroup v2 writes "max 100000" or "QUOTA PERIOD" to
// cpu.max; v1 writes its two figures to files of their own, -1 for none.
unsigned cgroup_quota(std::string root, std::string dir, bool v2) {
  unsigned least = 0;
  for (;;) {
    const std::string at = root + dir;
    unsigned cpus = 0;
    if (v2) {
      std::ifstream file(at + "/cpu.max");
      std::string quota;
      long long period = 0;
      if (file >> quota >> period && quota != "max")
        cpus = quota_cpus(std::atoll(quota.c_str()), period);
    } else {
      std::ifstream quota_file(at + "/cpu.cfs_quota_us");
      std::ifstream period_file(at + "/cpu.cfs_period_us");
      long long quota = 0;
      long long period = 0;
      if (quota_file >> quota && period_file >> period) cpus = quota_cpus(quota, period);
    }
    if (cpus != 0 && (least == 0 || cpus < least)) least = cpus;
    if (dir.empty() || dir == "/") return least;
    const size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
  }
}

// The CPU quota of this process's cgroup, 0 for none. /proc/self/cgroup
// names it ("0::/path" for v2, "N:cpu,cpuacct:/path" for v1); inside a
// container the mount may show that cgroup at its root instead, which the
// walk up to the root covers.
unsigned cpu_quota_count() {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line;
  unsigned least = 0;
  while (std::getline(cgroups, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    unsigned cpus = 0;
    if (line.compare(0, 3, "0::") == 0) {
      cpus = cgroup_quota("/sys/fs/cgroup", path, true);
    } else {
      std::stringstream names(controllers);
      for (std::string name; std::getline(names, name, ',');) {
        if (name == "cpu") {
          cpus = cgroup_quota("/sys/fs/cgroup/" + controllers, path, false);
          if (cpus == 0) cpus = cgroup_quota("/sys/fs/cgroup/cpu", path, false);
        }
      }
    }
    if (cpus != 0 && (least == 0 || cpus < least)) least = cpus;
  }
  return least;
}

#endif

}  // namespace

unsigned plat_allowed_cpu_count() {
  unsigned count = 0;
#ifdef __linux__
  count = affinity_cpu_count();
  const unsigned quota = cpu_quota_count();
  if (quota != 0 && (count == 0 || quota < count)) count = quota;
#endif
  if (count == 0) count = std::thread::hardware_concurrency();
  return std::max(count, 1u);
}

#endif
