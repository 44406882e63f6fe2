// What the host files behind platform.h share among themselves; nothing
// else includes this.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

// ASCII letters folded to upper case; any other byte as it is.
std::string ascii_upper(std::string_view name);

// The directory part of a path ("." for none) and its last component, with
// either "/" or "\\" as the separator.
std::string host_directory_of(const std::string& path);
std::string host_last_component(const std::string& path);

// Standard output's state, shared by every thread that prints: the lock
// around every write, and whether a write has failed since the start.
extern std::mutex g_stdout_mutex;
extern bool g_stdout_failed;

// Bytes to stdout as they are, flushed at once; a short write is
// remembered in g_stdout_failed. The caller holds g_stdout_mutex.
void write_stdout_bytes(std::string_view bytes);

#ifdef _WIN32
// wchar_t is UTF-16 on Windows.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// `path` as the wide file calls take it: a long one in its "\\?\" form.
std::wstring host_path(const char* path);
#endif
