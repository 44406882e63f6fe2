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

// Runs the program with `args` in directory `cwd`, stdin empty. A
// `file_size_limit` other than 0 caps every file the program writes
// (RLIMIT_FSIZE): the write that would pass it kills the program, which
// then has no chance to flush what it still buffers. No core file is made.
RunResult run_program(Program program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, uint64_t file_size_limit = 0);

// Runs `work` in a forked child and tells whether it returned true. A test
// builds and checks large fixtures this way: a forked program starts out
// with the test's memory, and its peak would count what the test still
// holds (freed memory that the allocator or a sanitizer keeps included),
// in this test and in those that run after it in the same process.
bool in_child(const std::function<bool()>& work);

// True when the tests drive a Windows build (through a runner such as Wine).
bool testing_windows_build();

// The shared scratch directory, with the programs run inside it.
class ScratchDir : public TestDir {
 public:
  ScratchDir() : TestDir("e2e") {}

  // Runs slzpack (or slz) inside this directory.
  RunResult run(const std::vector<std::string>& args, uint64_t file_size_limit = 0) const {
    return run_program(Program::Slzpack, args, path(), file_size_limit);
  }
  RunResult run_slz(const std::vector<std::string>& args) const {
    return run_program(Program::Slz, args, path());
  }
};
