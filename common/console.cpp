#include "common/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/platform.h"

void print_text(std::string_view text) {
  if (!text.empty()) plat_write_stdout(text);
}

void print_format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  // Paths have no length limit: measure, then format.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    print_text(text);
  }
  va_end(again);
}

bool flush_output() { return plat_flush_stdout(); }
