#include "common/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/platform.h"

void print_text(std::string_view text) {
  if (!text.empty()) plat_write_stdout(text);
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
