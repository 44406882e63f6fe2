#include "common/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/platform.h"

namespace {

// The status line as it is on the screen; empty when none is.
std::string g_status;
// The line the status is (or was) on was opened for it with a "\n" that
// the next message, which begins with one, then does not print again.
bool g_line_opened = false;

// Back to the start of the status line, over its text with blanks and back
// again: plain characters that every terminal and console takes.
void append_erase(std::string& out) {
  out += '\r';
  out.append(g_status.size(), ' ');
  out += '\r';
}

}  // namespace

void print_text(std::string_view text) {
  if (text.empty()) return;
  if (g_status.empty() && !g_line_opened) {
    plat_write_stdout(text);
    return;
  }
  // One write: the status away, the message, the status back below it.
  std::string out;
  if (!g_status.empty()) append_erase(out);
  if (g_line_opened && text.front() == '\n') text.remove_prefix(1);
  g_line_opened = false;
  out += text;
  if (!g_status.empty()) {
    out += '\n';
    out += g_status;
    g_line_opened = true;
  }
  plat_write_stdout(out);
}

namespace {

void append_vformat(std::string& text, const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  // Paths have no length limit: measure, then format.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  if (length > 0) {
    const size_t at = text.size();
    text.resize(at + static_cast<size_t>(length));
    // vsnprintf's closing zero goes to the string's own terminator.
    std::vsnprintf(text.data() + at, static_cast<size_t>(length) + 1, format, again);
  }
  va_end(again);
}

}  // namespace

void print_format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text;
  append_vformat(text, format, args);
  va_end(args);
  print_text(text);
}

void append_format(std::string& text, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  append_vformat(text, format, args);
  va_end(args);
}

bool flush_output() { return plat_flush_stdout(); }

void console_show_status(std::string_view line) {
  std::string out;
  if (g_line_opened) {
    out += '\r';
  } else {
    out += '\n';
    g_line_opened = true;
  }
  out += line;
  // Blanks over what a longer earlier text left.
  if (line.size() < g_status.size()) out.append(g_status.size() - line.size(), ' ');
  g_status.assign(line);
  plat_write_stdout(out);
}

void console_end_status() {
  if (g_status.empty()) return;
  std::string out;
  append_erase(out);
  g_status.clear();
  plat_write_stdout(out);
}
