/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, and finds where a piece of
 * UTF-8 can be cut. Malformed input never fails a conversion. Lone surrogates pass through both
 * directions as ordinary three-byte code points, which keeps such names reversible.
 */
#include "common/utf16.h"

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 sequence that starts at text[at] and the code point
// (or lone surrogate) it holds; 0 when no well-formed sequence starts there.
size_t decode_utf8_at(std::string_view text, size_t at, char32_t& code) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  size_t length;
  char32_t least;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, least = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, least = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, least = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end is refused too, and each of its bytes then turns into a U+FFFD.
  // Text that comes in pieces therefore goes through complete_utf8_prefix first.
  if (text.size() - at < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[at + k]);
    if (!is_continuation(c)) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  // Overlong forms would give one name two spellings.
  if (code < least || code > 0x10FFFF) return 0;
  return length;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, code);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const size_t length = decode_utf8_at(text, at, code);
    if (length == 0) {
      out += u'\uFFFD';
      // Only one byte is skipped, so that a good character after a broken lead survives: E2 41
      // reads as U+FFFD and "A".
      ++at;
      continue;
    }
    at += length;
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// Looks back over at most three bytes for the last lead byte and compares the length it announces
// with the bytes present. For 61 E2 82 the lead E2 is two back and wants three, so the result is
// 1.
size_t complete_utf8_prefix(std::string_view text) {
  const size_t size = text.size();
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const unsigned char c = static_cast<unsigned char>(text[size - back]);
    if (is_continuation(c)) continue;
    const size_t wanted = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return wanted > back ? size - back : size;
  }
  // Empty text, or nothing but continuation bytes at the end: no lead is waiting there, so nothing
  // is held back.
  return size;
}
