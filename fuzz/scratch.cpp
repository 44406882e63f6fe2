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

namespace fs = std::filesystem;

namespace {

std::string g_scratch;
int g_home_fd = -1;  // where the process was started

void remove_scratch() {
  std::error_code ec;
  if (!g_scratch.empty()) fs::remove_all(g_scratch, ec);
}

// libFuzzer reads its flags after LLVMFuzzerInitialize, from the argv it
// passed in, so a default can be added there.
void add_artifact_prefix(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0) return;
  }
  static std::string flag = "-artifact_prefix=" + fs::current_path().string() + "/";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  *argv = args.data();
  *argc += 1;
}

}  // namespace

void scratch_init(int* argc, char*** argv) {
  add_artifact_prefix(argc, argv);
  std::string templ = (fs::temp_directory_path() / "slzpack-fuzz-XXXXXX").string();
  if (!mkdtemp(templ.data())) fuzz_fail("cannot create a scratch directory in " + templ);
  g_scratch = templ;
  std::atexit(remove_scratch);
  g_home_fd = open(".", O_RDONLY | O_DIRECTORY);
  if (g_home_fd < 0) fuzz_fail("cannot open the current directory");
  if (!std::freopen("/dev/null", "w", stdout)) fuzz_fail("cannot send stdout to /dev/null");
}

void scratch_enter() {
  if (chdir(g_scratch.c_str()) != 0) fuzz_fail("cannot enter " + g_scratch);
}

void scratch_leave() {
  for (const fs::directory_entry& e : fs::directory_iterator(g_scratch)) {
    std::error_code ec;
    fs::remove_all(e.path(), ec);
    if (ec) fuzz_fail("cannot remove " + e.path().string() + ": " + ec.message());
  }
  if (fchdir(g_home_fd) != 0) fuzz_fail("cannot return from " + g_scratch);
}

void fuzz_fail(const std::string& what) {
  std::fprintf(stderr, "\nfuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void put_file(const std::string& path, std::span<const uint8_t> data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!f) fuzz_fail("cannot write " + path);
}

Bytes get_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) fuzz_fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::map<std::string, Bytes> files_below(const std::string& dir) {
  std::map<std::string, Bytes> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), dir).generic_string()] = get_file(e.path().string());
    }
  }
  return files;
}

std::vector<std::string> top_level_names() {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    names.push_back(e.is_directory() ? name + "/" : name);
  }
  std::sort(names.begin(), names.end());
  return names;
}
