/*
 * Gives each fuzz input an empty directory to work in and turns failures of the test side into
 * aborts. scratch_init has to run first, because it sets the directory and the home descriptor
 * that scratch_enter and scratch_leave rely on. For each input the process enters the directory,
 * uses the file helpers with relative paths, then leaves, which empties it for the next input.
 */
#include "scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The process's one scratch directory; removed with the process.
std::unique_ptr<TestDir> g_scratch;
int g_home_fd = -1;  // where the process was started

// Runs at normal exit only: abort calls no atexit handlers, so the directory remains after
// fuzz_fail.
void remove_scratch() { g_scratch.reset(); }

// libFuzzer reads its flags after LLVMFuzzerInitialize, from the argv it
// passed in, so a default can be added there.
void add_artifact_prefix(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    // 17 is the length of the flag up to and including "=", so any value given by the user counts.
    if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0) return;
  }
  // Static, because the pointers handed back through argv are used after this function returns.
  // The final slash matters: libFuzzer puts the prefix directly before the file name.
  static std::string flag = "-artifact_prefix=" + fs::current_path().string() + "/";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(flag.data());
  // The closing null is not counted: three arguments become five pointers and an argc of 4.
  args.push_back(nullptr);
  *argv = args.data();
  *argc += 1;
}

// A test-side failure is a finding, not a crash of the fuzzer.
template <typename Work>
auto or_fail(const std::string& what, Work work) {
  try {
    return work();
  } catch (const std::exception& e) {
    // fuzz_fail does not return, so this path needs no value.
    fuzz_fail(what + ": " + e.what());
  }
}

}  // namespace

void scratch_init(int* argc, char*** argv) {
  add_artifact_prefix(argc, argv);
  or_fail("cannot create a scratch directory", [] {
    g_scratch = std::make_unique<TestDir>("fuzz");
    return 0;
  });
  std::atexit(remove_scratch);
  g_home_fd = open(".", O_RDONLY | O_DIRECTORY);
  if (g_home_fd < 0) fuzz_fail("cannot open the current directory");
  if (!std::freopen("/dev/null", "w", stdout)) fuzz_fail("cannot send stdout to /dev/null");
}

void scratch_enter() {
  if (chdir(g_scratch->path().c_str()) != 0)
    fuzz_fail("cannot enter " + g_scratch->path().string());
}

void scratch_leave() {
  for (const fs::directory_entry& e : fs::directory_iterator(g_scratch->path())) {
    std::error_code ec;
    fs::remove_all(e.path(), ec);
    if (ec) fuzz_fail("cannot remove " + e.path().string() + ": " + ec.message());
  }
  if (fchdir(g_home_fd) != 0) fuzz_fail("cannot return from " + g_scratch->path().string());
}

void fuzz_fail(const std::string& what) {
  std::fprintf(stderr, "\nfuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void put_file(const std::string& path, std::span<const uint8_t> data) {
  or_fail("cannot write " + path, [&] {
    write_file(path, Bytes(data.begin(), data.end()));
    return 0;
  });
}

Bytes get_file(const std::string& path) {
  return or_fail("cannot read " + path, [&] { return read_file(path); });
}

std::map<std::string, Bytes> files_below(const std::string& dir) {
  std::map<std::string, Bytes> files;
  // With dir "out", the key "out/a/b" becomes "a/b".
  const std::string prefix = dir + "/";
  for (auto& [path, content] : g_scratch->tree(dir)) files[path.substr(prefix.size())] = content;
  return files;
}

std::vector<std::string> top_level_names() {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    names.push_back(e.is_directory() ? name + "/" : name);
  }
  // Directory iteration has no fixed order; sorting makes two listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}
