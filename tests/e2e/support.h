// Running the real executable in a scratch directory and looking at what it
// left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixtures/bytes.h"
#include "fixtures/test_dir.h"

// Whether the tests are built with AddressSanitizer, which reserves more
// address space than a memory limit of a test allows.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

struct RunResult {
  int status = -1;  // exit status as the host reports it (0..255)
  // stdout as a Linux build prints it: for a Windows build CR LF folded to
  // LF and every "\" (the host's separator) as "/", so that one expectation
  // serves both.
  std::string out;
  std::string native_out;  // stdout with CR LF folded to LF, "\" as printed
  std::string raw_out;     // stdout as the program wrote it
  long peak_rss_kib = 0;   // peak resident memory of the child
};

// Which program a test runs: the two programs, or their test builds with
// the fault point (common/fault_point.h).
enum class Program { Slzpack, Slz, SlzpackFaulty, SlzFaulty };

// How a run is made harder than usual, to see what the program leaves when
// the host refuses it something.
struct RunOptions {
  long file_size_limit = -1;  // bytes any one file may reach (SIGXFSZ ignored), -1: none
  // Instead, the write past the limit ends the run (SIGXFSZ, status 128 +
  // 25, no core file), which then has no chance to flush what it buffers.
  bool file_size_kills = false;
  long address_space_limit = -1;  // bytes of memory, -1: none
  bool closed_stdout = false;     // standard output a pipe whose reader is gone
  bool unprivileged = false;      // as the user and group 65534 (nobody), no groups
  // Ended by SIGALRM (status 128 + 14) after this many seconds, 0: never, so
  // that a run that blocks fails instead of hanging the test.
  unsigned timeout_seconds = 0;
  // Polled while the program runs; the program is killed (SIGKILL) once it
  // holds.
  std::function<bool()> kill_when;
  // Variables set for the program, over those of the test.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard output a pseudo-terminal, as in an interactive shell: raw_out
  // and out are all the terminal was sent ("\n" as CR LF). POSIX builds only.
  bool on_terminal = false;
};

// Runs the program with `args` in directory `cwd`, stdin empty.
RunResult run_program(Program program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, const RunOptions& options = {});

// Whether this process runs as root, so that a test that needs an ordinary
// user must run its program with `unprivileged`.
bool can_drop_privileges();

// Whether slzpack can run as that user here: the program and the temporary
// directory must be within its reach.
bool unprivileged_run_possible();

// Every directory that holds one of `paths` (relative, "/"-separated), with
// "/" at the end: what a listing of the tree shows besides the files.
std::set<std::string> parents_of(const std::vector<std::string>& paths);

// Runs `work` in a forked child and tells whether it returned true. A test
// builds and checks large fixtures this way: a forked program starts out
// with the test's memory, and its peak would count what the test still
// holds (freed memory that the allocator or a sanitizer keeps included),
// in this test and in those that run after it in the same process.
bool in_child(const std::function<bool()>& work);

// True when the tests drive a Windows build (through a runner such as Wine).
bool testing_windows_build();

// `path` with "/" as the program under test separates the paths it forms:
// "\" for a Windows build.
std::string native_path(std::string path);

// The shared scratch directory, with the programs run inside it.
class ScratchDir : public TestDir {
 public:
  ScratchDir() : TestDir("e2e") {}

  // Runs slzpack (or slz) inside this directory.
  RunResult run(const std::vector<std::string>& args) const {
    return run_program(Program::Slzpack, args, path());
  }
  RunResult run_slz(const std::vector<std::string>& args) const {
    return run_program(Program::Slz, args, path());
  }
  RunResult run_with(const RunOptions& options, const std::vector<std::string>& args,
                     Program program = Program::Slzpack) const {
    return run_program(program, args, path(), options);
  }
};
