// What the host files share: small path and stdout helpers, and the one
// call that is the same on every host.
#include <clocale>
#include <cstdio>

#include "common/platform.h"
#include "common/platform_host.h"

// ASCII letters folded to upper case; any other byte as it is.
std::string ascii_upper(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

std::mutex g_stdout_mutex;
bool g_stdout_failed = false;

// Bytes to stdout as they are, pushed out at once: a pipe or a front end
// then sees each message (the name of the file being worked on) while its
// work goes on, not when the next message starts its line. A short write
// is remembered.
void write_stdout_bytes(std::string_view bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    g_stdout_failed = true;
  }
}

// The directory part of a path ("." for none) and its last component.
std::string host_directory_of(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '/' && path[i - 1] != '\\') --i;
  if (i == 0) return ".";
  return i == 1 ? path.substr(0, 1) : path.substr(0, i - 1);
}

std::string host_last_component(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '/' && path[i - 1] != '\\') --i;
  return path.substr(i);
}

void plat_set_locale() { std::setlocale(LC_ALL, "Russian"); }
