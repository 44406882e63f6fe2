// The program's arguments and standard output on Windows: the wide command
// line, and the console's wide interface where stdout is a console.
#ifdef _WIN32

#define SLZPACK_WINDOWS_API
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "common/portable.h"

// After windows.h, which it needs.
#include <shellapi.h>

#include "common/platform.h"
#include "common/platform_host.h"
#include "common/utf16.h"

std::vector<std::string> plat_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) {
    // Only when out of memory: the runtime's own split is better than none.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Asked at each write: whatever stdout's descriptor is at the time decides,
// as it would for stdio (a test may point it elsewhere for a while).
HANDLE stdout_handle() { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))); }

bool stdout_is_console() { return is_console(stdout_handle()); }

// The start of an unfinished UTF-8 sequence at the end of the last piece
// written to the console, waiting for the rest.
std::string g_console_pending;

bool write_console(std::wstring_view text) {
  const HANDLE console = stdout_handle();
  while (!text.empty()) {
    // Pieces of moderate size (old consoles refuse large ones), never
    // splitting a surrogate pair.
    DWORD count = static_cast<DWORD>(std::min<size_t>(text.size(), 8192));
    if (count < text.size() && is_high_surrogate(text[count - 1])) --count;
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), count, &written, nullptr) || written == 0)
      return false;
    text.remove_prefix(written);
  }
  return true;
}

// `utf8` on the console, "\n" as CR LF like the runtime's text mode.
bool write_console_utf8(std::string_view utf8) {
  std::wstring text;
  for (wchar_t c : widen(utf8)) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  return write_console(text);
}

}  // namespace

void plat_write_stdout(std::string_view utf8) {
  std::lock_guard<std::mutex> lock(g_stdout_mutex);
  if (!stdout_is_console()) {
    write_stdout_bytes(utf8);
    return;
  }
  // Whatever went through stdio before comes out first.
  std::fflush(stdout);
  std::string text = g_console_pending;
  text += utf8;
  const size_t complete = complete_utf8_prefix(text);
  g_console_pending = text.substr(complete);
  text.resize(complete);
  if (!write_console_utf8(text)) g_stdout_failed = true;
}

bool plat_stdout_is_terminal() { return stdout_is_console(); }

bool plat_flush_stdout() {
  std::lock_guard<std::mutex> lock(g_stdout_mutex);
  if (!g_console_pending.empty()) {
    // A sequence never finished: shown as U+FFFD.
    if (!write_console_utf8(g_console_pending)) g_stdout_failed = true;
    g_console_pending.clear();
  }
  if (std::fflush(stdout) != 0) g_stdout_failed = true;
  return !g_stdout_failed;
}

namespace {

// Wine gives a program started from a Unix terminal a console of its own as
// well; that terminal stays open when the program ends.
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

void plat_wait_if_own_console() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!is_console(input) || !stdout_is_console() || running_under_wine()) return;
  // A console opened for this program alone lists this process only; one
  // that a shell or a script runs in lists them too.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;
  plat_flush_stdout();
  wchar_t c = 0;
  DWORD got = 0;
  while (ReadConsoleW(input, &c, 1, &got, nullptr) && got == 1 && c != L'\n' && c != L'\r') {
  }
}

#endif
