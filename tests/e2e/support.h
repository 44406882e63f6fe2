// Running the real executable in a scratch directory and looking at what it
// left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/bytes.h"
#include "fixtures/test_dir.h"

struct RunResult {
  int status = -1;          // exit status as the host reports it (0..255)
  std::string out;          // stdout, CR LF folded to LF for a Windows build
  std::string raw_out;      // stdout as the program wrote it
  long peak_rss_kib = 0;    // peak resident memory of the child
};

// Which program a test runs.
enum class Program { Slzpack, Slz };

// Runs the program with `args` in directory `cwd`, stdin empty.
RunResult run_program(Program program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd);

// What a run may do besides: be ended by SIGALRM (status 128 + 14) after
// `timeout_seconds` (0: never), and run under another user and group
// (needs root; the files it must reach have to allow that user).
struct RunLimits {
  unsigned timeout_seconds = 0;
  int uid = -1;  // -1: the test's own
  int gid = -1;
  // The largest file the run may write (0: no limit): a write past it fails
  // as on a full disk. Stdout, a file too, must stay below it.
  uint64_t file_size_limit = 0;
  // Instead, the write past the limit ends the run (SIGXFSZ, status 128 +
  // 25, no core file), which then has no chance to flush what it buffers.
  bool file_size_kills = false;
};
RunResult run_program_limited(Program program, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd, const RunLimits& limits);

// Runs `work` in a forked child and tells whether it returned true. A test
// builds and checks large fixtures this way: a forked program starts out
// with the test's memory, and its peak would count what the test still
// holds (freed memory that the allocator or a sanitizer keeps included),
// in this test and in those that run after it in the same process.
bool in_child(const std::function<bool()>& work);

// True when the tests drive a Windows build (through a runner such as Wine).
bool testing_windows_build();

// Where a run in `dir` puts the temporary file of an output in `folder`
// ("" or "sub/"): messages name it by its whole path.
std::string temp_path_in(const std::filesystem::path& dir, const std::string& folder);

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
};
