// Everything the programs print goes to standard output through here, so
// that how text reaches the console is decided in one place.
#pragma once

#include <string>
#include <string_view>

#include "common/portable.h"

void print_text(std::string_view text);

// printf's formatting, then print_text.
void print_format(const char* format, ...) SLZPACK_PRINTF_LIKE(1, 2);

// printf's formatting appended to `text`, for output put together on
// another thread and printed later in one piece.
void append_format(std::string& text, const char* format, ...) SLZPACK_PRINTF_LIKE(2, 3);

// Pushes out what is buffered. False when standard output could not take it.
bool flush_output();

// A status line below the messages, for a terminal only (see progress.h).
// While it is shown, each print takes it away, prints the message and puts
// it back below, in one write, so that the messages appear on the lines
// they would have without it. The status holds the line the next message
// begins on: every message begins with "\n", which is then not printed
// again. Called from the thread that prints the messages, like print_text.
void console_show_status(std::string_view line);

// Takes the status line away, leaving the cursor at the start of its line,
// where the next message begins.
void console_end_status();
