/*
 * Counts gather in a Progress until one reaches its next mark, and only then is the clock read.
 * The line is built and shown again if a quarter of a second has passed since the last drawing.
 * The constructor draws it once at the start and the destructor ends it, both only when the line
 * is shown.
 */
#include "common/progress.h"

#include "common/console.h"

namespace {

// A few redraws a second.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// One decimal, with a point whatever the locale.
std::string megabytes(uint64_t bytes) {
  // Cut off, not rounded: 12,399,999 bytes are 123 tenths and read "12.3".
  const uint64_t tenths = bytes / 100000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

double seconds_since(Progress::Clock::time_point start, Progress::Clock::time_point now) {
  return std::chrono::duration<double>(now - start).count();
}

void draw(Progress& p, Progress::Clock::time_point now) {
  const uint64_t done = p.unit == ProgressUnit::Entries ? p.items : p.bytes;
  console_show_status(progress_text(p.unit, done, p.total, p.bytes, seconds_since(p.start, now)));
  p.drawn = now;
}

}  // namespace

Progress::Progress(uint64_t total_count, ProgressUnit count_unit, bool terminal)
    : shown(terminal), unit(count_unit), total(total_count) {
  if (!shown) return;
  start = Clock::now();
  next_check_items = kProgressCheckItems;
  next_check_bytes = kProgressCheckBytes;
  // At once, so that a long first entry does not leave the run silent.
  draw(*this, start);
}

Progress::~Progress() {
  if (shown) console_end_status();
}

void progress_check(Progress& p) {
  // Both marks move on even when it is too early to draw, or each following step would read the
  // clock again.
  p.next_check_items = p.items + kProgressCheckItems;
  p.next_check_bytes = p.bytes + kProgressCheckBytes;
  const Progress::Clock::time_point now = Progress::Clock::now();
  if (now - p.drawn >= kRedrawInterval) draw(p, now);
}

std::string progress_text(ProgressUnit unit, uint64_t done, uint64_t total, uint64_t bytes,
                          double seconds) {
  std::string text = "  ";
  if (unit == ProgressUnit::Entries) {
    text += std::to_string(done) + "/" + std::to_string(total) + " entries";
  } else {
    text += megabytes(done) + "/" + megabytes(total) + " MB";
  }
  // Zero at the first drawing, where a rate would divide by it.
  if (seconds > 0) {
    text += "  " + megabytes(static_cast<uint64_t>(static_cast<double>(bytes) / seconds)) + " MB/s";
  }
  return text;
}
