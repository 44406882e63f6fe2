// Everything the programs print goes to standard output through here, so
// that how text reaches the console is decided in one place.
#pragma once

#include <string_view>

#include "common/portable.h"

void print_text(std::string_view text);

// printf's formatting, then print_text.
void print_format(const char* format, ...) SLZPACK_PRINTF_LIKE(1, 2);

// Pushes out what is buffered. False when standard output could not take it.
bool flush_output();
