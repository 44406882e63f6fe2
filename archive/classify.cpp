#include "archive/classify.h"

#include <algorithm>

#include "common/bytes.h"

uint32_t sample_word(std::span<const uint8_t> sample, size_t k) {
  return load_u32le(sample.data() + 4 * k);
}

bool has_magic(std::span<const uint8_t> sample, size_t at, const char* magic) {
  size_t length = std::strlen(magic);
  // Every magic ends at byte 3, so a sample of fewer than 4 bytes has none.
  return sample.size() >= 4 && sample.size() >= at + length &&
         std::memcmp(sample.data() + at, magic, length) == 0;
}

namespace {

// True when words 0..count-1 lie inside the sample; count is widened so that
// a huge count from the data cannot wrap.
bool has_words(std::span<const uint8_t> sample, uint64_t count) {
  return 4 * count <= sample.size();
}

uint32_t round_up(uint32_t value, uint32_t multiple) {
  return (value + (multiple - 1)) & ~(multiple - 1);
}

}  // namespace

// A count, then that many (offset, size) pairs; the last pair ends where the
// content ends, up to an alignment of 4 or 16.
bool is_pak1(std::span<const uint8_t> sample, uint32_t content_length) {
  if (!has_words(sample, 1)) return false;
  uint32_t c = sample_word(sample, 0);
  if (c == 0 || !has_words(sample, 1 + 2 * static_cast<uint64_t>(c))) return false;
  uint32_t x = sample_word(sample, 2 * static_cast<size_t>(c) - 1);
  uint32_t y = sample_word(sample, 2 * static_cast<size_t>(c));
  // Four-pair packs with a 48-byte first piece may leave the last pair empty.
  if (x == 0 && y == 0 && c == 4 && sample_word(sample, 1) == 48) {
    x = sample_word(sample, 5);
    y = sample_word(sample, 6);
  }
  uint32_t end = x + y;
  return content_length == round_up(end, 4) || content_length == round_up(end, 16);
}

// A count, then that many piece sizes that add up, with the table, to the
// content length.
bool is_pak0(std::span<const uint8_t> sample, uint32_t content_length) {
  if (!has_words(sample, 1)) return false;
  uint32_t c = sample_word(sample, 0);
  if (c == 0 || !has_words(sample, 1 + static_cast<uint64_t>(c))) return false;
  uint32_t total = 4 + 4 * c;
  for (size_t k = 1; k <= c; ++k) total += sample_word(sample, k);
  return total == content_length;
}

// A table of non-decreasing offsets that begins with its own size in bytes.
bool is_pak4(std::span<const uint8_t> sample, uint32_t content_length) {
  if (!has_words(sample, 1)) return false;
  uint32_t b = sample_word(sample, 0);
  if (b == 0 || b > sample.size() || b % 4 != 0 || b == 4) return false;
  uint32_t previous = b;
  for (size_t k = 1; k < b / 4; ++k) {
    uint32_t w = sample_word(sample, k);
    if (w < previous || w > content_length) return false;
    previous = w;
  }
  return true;
}

// A count from 2 to 255, then that many non-zero, non-decreasing offsets
// inside the content.
bool is_pak3(std::span<const uint8_t> sample, uint32_t content_length) {
  if (!has_words(sample, 1)) return false;
  uint32_t c = sample_word(sample, 0);
  if (c < 2 || c > 255 || !has_words(sample, 1 + static_cast<uint64_t>(c))) return false;
  uint32_t previous = 0;
  for (size_t k = 1; k <= c; ++k) {
    uint32_t w = sample_word(sample, k);
    if (w == 0 || w > content_length || w < previous) return false;
    previous = w;
  }
  return previous < content_length;
}

// 16-byte rows: either a short sample that ends with the closing row, or a
// zero first row followed by rows whose second bytes are all 0 or all 2.
bool is_at3(std::span<const uint8_t> sample) {
  static constexpr uint8_t kClosingRow[16] = {0x00, 0x07, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                                              0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
  constexpr size_t kRow = sizeof kClosingRow;
  constexpr size_t kRowsLookedAt = 256;
  size_t n = sample.size();
  if (n >= kRow && n <= kRowsLookedAt &&
      std::memcmp(sample.data() + n - kRow, kClosingRow, kRow) == 0) {
    return true;
  }
  if (n < kRow) return false;
  if (std::any_of(sample.begin(), sample.begin() + kRow, [](uint8_t b) { return b != 0; })) {
    return false;
  }
  size_t rows = std::min(n, kRowsLookedAt) / kRow;
  bool all_zero = true;
  bool all_two = true;
  for (size_t r = 1; r < rows; ++r) {
    uint8_t second = sample[kRow * r + 1];
    all_zero = all_zero && second == 0;
    all_two = all_two && second == 2;
  }
  return all_zero || all_two;
}

// Every test but the three table heuristics looks at most at the first 1024
// bytes (pak3's longest table) or at min(n, 256) (at3), and each of those
// three reads only inside its table and checks its fit against the sample's
// size. Reading up to the end of every table that fits therefore gives each
// test the same bytes and the same fit as the whole sample: a table that
// fits the sample fits the extent, and one that does not fit the sample
// cannot fit the shorter extent either.
size_t classifier_extent(std::span<const uint8_t> prefix, size_t sample_length) {
  size_t extent = std::min(sample_length, kClassifierPrefix);
  if (prefix.size() < 4 || sample_length < 4) return extent;
  const uint64_t w = sample_word(prefix, 0);
  // The tables of pak1, pak0 and pak4.
  for (uint64_t table_end : {4 + 8 * w, 4 + 4 * w, w}) {
    if (table_end <= sample_length) extent = std::max(extent, static_cast<size_t>(table_end));
  }
  return extent;
}

const ContentCategory& classify_content(const ContentSample& sample) {
  for (const ContentCategory& category : kContentCategories) {
    if (category.test(sample)) return category;
  }
  return kContentCategories.back();  // its test always holds; never reached
}
