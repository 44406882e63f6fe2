// How far a long run is, on a terminal: one line below the messages that
// updates in place ("  1234/5000 entries  12.3 MB/s"). Where standard output
// is no terminal (a file, a pipe, a script) nothing is shown and each step
// costs one test of a flag, so that redirected output stays exactly the
// messages. Used from the thread that prints the messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/platform.h"

// The clock is looked at only after this many entries or bytes since the
// last look, so that a step costs no system call.
constexpr uint64_t kProgressCheckItems = 32;
constexpr uint64_t kProgressCheckBytes = 4 << 20;

// What the total counts.
enum class ProgressUnit { Entries, Bytes };

// Shown from its start to its end, the line taken away again when it goes
// out of scope (a failure that ends the run included).
struct Progress {
  using Clock = std::chrono::steady_clock;

  Progress(uint64_t total, ProgressUnit unit, bool terminal = plat_stdout_is_terminal());
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool shown = false;
  ProgressUnit unit = ProgressUnit::Entries;
  uint64_t total = 0;
  uint64_t items = 0;  // entries done
  uint64_t bytes = 0;  // bytes done, for the rate
  // The clock is looked at only once the counts pass these.
  uint64_t next_check_items = 0;
  uint64_t next_check_bytes = 0;
  Clock::time_point start{};
  Clock::time_point drawn{};
};

// Looks at the clock and draws the line when it is due.
void progress_check(Progress& p);

// `items` more entries and `bytes` more bytes done.
inline void progress_add(Progress& p, uint64_t items, uint64_t bytes) {
  if (!p.shown) return;
  p.items += items;
  p.bytes += bytes;
  if (p.items >= p.next_check_items || p.bytes >= p.next_check_bytes) progress_check(p);
}

// The line's text: "  DONE/TOTAL entries" or "  DONE/TOTAL MB" (MB of
// 1,000,000 bytes, one decimal), then the rate in MB/s once time has passed.
std::string progress_text(ProgressUnit unit, uint64_t done, uint64_t total, uint64_t bytes,
                          double seconds);
