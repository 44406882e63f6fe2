// Built only into the test programs (SLZPACK_FAULT_POINT); see fault_point.h.
#ifdef SLZPACK_FAULT_POINT

#include "common/fault_point.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum class FaultAction { None, Count, Trace, Fail, FailAllocation, EndRead, Kill };

struct FaultPlan {
  FaultAction action = FaultAction::None;
  // While this is 0 no call or allocation matches, as the counters are raised before they are
  // compared.
  uint64_t at = 0;  // the call or allocation that fails, from 1
  int error = 0;
  char count_path[1024] = {};
};

// Host calls and allocations are numbered separately, and atomically, so that threads never share
// a number.
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_allocations{0};

// Parsed once, on the first call or allocation, without allocating: the
// plan is needed by operator new itself.
const FaultPlan& fault_plan() {
  // A static local is initialised once even when threads race to it. Text that does not parse
  // leaves the action at None.
  static const FaultPlan plan = [] {
    FaultPlan p;
    const char* text = std::getenv("SLZPACK_FAULT");
    if (!text || !*text) return p;
    const bool count = std::strncmp(text, "count:", 6) == 0;
    if (count || std::strncmp(text, "trace:", 6) == 0) {
      p.action = count ? FaultAction::Count : FaultAction::Trace;
      // A path longer than 1023 characters is cut to fit the array.
      std::snprintf(p.count_path, sizeof p.count_path, "%s", text + 6);
      return p;
    }
    const bool fail = std::strncmp(text, "fail:", 5) == 0;
    const bool kill = std::strncmp(text, "kill:", 5) == 0;
    if (!fail && !kill) return p;
    char* end = nullptr;
    // strtoull stops at the first character that is not a digit: "fail:3:eio" gives at = 3 with
    // `end` on the second colon, so `what` is "eio". For kill, whatever follows the number is
    // ignored.
    p.at = std::strtoull(text + 5, &end, 10);
    if (kill) {
      p.action = FaultAction::Kill;
      return p;
    }
    if (*end != ':') return p;
    const char* what = end + 1;
    p.action = FaultAction::Fail;
    if (std::strcmp(what, "eio") == 0) {
      p.error = EIO;
    } else if (std::strcmp(what, "enospc") == 0) {
      p.error = ENOSPC;
    } else if (std::strcmp(what, "eacces") == 0) {
      p.error = EACCES;
    } else if (std::strcmp(what, "eof") == 0) {
      // Replaces the Fail set above, and leaves `error` at 0 because an end of file sets no errno.
      p.action = FaultAction::EndRead;
    } else if (std::strcmp(what, "nomem") == 0) {
      p.action = FaultAction::FailAllocation;
      p.error = ENOMEM;
    } else {
      p.action = FaultAction::None;
    }
    return p;
  }();
  return plan;
}

void write_count_file() {
  const FaultPlan& plan = fault_plan();
  FILE* f = std::fopen(plan.count_path, "w");
  if (!f) return;
  std::fprintf(f, "calls %llu\nallocations %llu\n", static_cast<unsigned long long>(g_calls.load()),
               static_cast<unsigned long long>(g_allocations.load()));
  std::fclose(f);
}

// Registered at the first count, so that the count is written however
// main returns.
struct CountAtExit {
  CountAtExit() {
    const FaultAction action = fault_plan().action;
    if (action == FaultAction::Count || action == FaultAction::Trace) std::atexit(write_count_file);
  }
};

// The static object's constructor runs on the first call only, so write_count_file is registered
// once however many calls and allocations pass here.
void count_at_exit() { static const CountAtExit registered; }

[[noreturn]] void end_as_killed() {
#ifdef SIGKILL
  std::raise(SIGKILL);
#endif
  // Where there is no SIGKILL: the same status as a killed POSIX process,
  // and nothing flushed.
  std::_Exit(128 + 9);
}

// Shared by the four operator new forms below: null makes the plain forms throw and is returned as
// it is by the nothrow ones.
void* allocate(std::size_t size) {
  count_at_exit();
  const uint64_t n = ++g_allocations;
  const FaultPlan& plan = fault_plan();
  // Only the allocation with this exact number fails; later ones succeed again.
  if (plan.action == FaultAction::FailAllocation && n == plan.at) return nullptr;
  // malloc(0) may return null, which would look like a failed allocation, so one byte is asked for
  // instead.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Counting and tracing make this true as well, not only the plans that break something.
bool fault_point_active() { return fault_plan().action != FaultAction::None; }

// The trace goes beside the count file, opened once.
void trace_call(uint64_t n, const char* call) {
  static FILE* trace = [] {
    char path[1040];
    std::snprintf(path, sizeof path, "%s.trace", fault_plan().count_path);
    return std::fopen(path, "w");
  }();
  if (trace) std::fprintf(trace, "%llu %s\n", static_cast<unsigned long long>(n), call);
}

FaultRead fault_point_read(const char* call) {
  count_at_exit();
  // Each call takes its number before anything is decided, so the numbers in a count or trace run
  // are the ones that fail:N and kill:N use.
  const uint64_t n = ++g_calls;
  const FaultPlan& plan = fault_plan();
  if (plan.action == FaultAction::Trace) trace_call(n, call);
  if (n != plan.at) return FaultRead::Normal;
  if (plan.action == FaultAction::Kill) end_as_killed();
  if (plan.action == FaultAction::EndRead) return FaultRead::End;
  // FailAllocation also carries an `at`, but that number counts allocations, so the host call of
  // the same number goes on.
  if (plan.action != FaultAction::Fail) return FaultRead::Normal;
  errno = plan.error;
  return FaultRead::Fail;
}

// End counts as no failure here: a caller that cannot act on an early end of file carries on with
// its host call.
bool fault_point(const char* call) { return fault_point_read(call) == FaultRead::Fail; }

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

// Memory from the operators above comes from malloc, so each form of delete has to give it back
// with free. The sized forms have no use for the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif
