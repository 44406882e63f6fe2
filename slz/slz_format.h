// What the encoder and the decoder must agree on: the window's starting
// content, where the first byte lands, and the limits of each token.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "slz/slz.h"

constexpr size_t kSlzWindowMask = kSlzWindowSize - 1;

// The hot loops keep their state in registers only when every step is
// inlined into a function of their own (the interleaved descents, the
// decoder's token step), which GCC does not always choose by itself. Other
// compilers are left to their own choice.
#if defined(__GNUC__)
#define SLZ_ALWAYS_INLINE inline __attribute__((always_inline))
#define SLZ_NEVER_INLINE __attribute__((noinline))
#else
#define SLZ_ALWAYS_INLINE inline
#define SLZ_NEVER_INLINE
#endif

// A match token: 12-bit window position, length - 3 in 4 bits.
constexpr size_t kSlzShortestMatch = 3;
constexpr size_t kSlzLongestMatch = 18;
// Run tokens (type 3 only; a match nibble of 0xF marks them): two bytes
// for 4..18 equal bytes, three for 19..274. The encoder writes a run from
// kSlzShortestRun on, when it is at least as long as the match.
constexpr size_t kSlzShortestRun = 4;
constexpr size_t kSlzLongestShortRun = 18;
constexpr size_t kSlzLongRunBase = 19;
constexpr size_t kSlzLongestRun = 274;
// ------------------------------------------------------------ token layout
// A group is a flag byte and up to eight tokens; bit k of the flag byte
// (from the lowest) set makes token k a literal, one byte as it is. A clear
// bit makes it a match (b0, b1): window position bits 0..7 in b0, bits
// 8..11 in the high nibble of b1, length - 3 in its low nibble. In type 3 a
// low nibble of 0xF makes it a run instead: (value, (count - 3) << 4 | 0xF)
// for 4..18 bytes, (count - 19, 0x0F, value) for 19..274.

constexpr unsigned kSlzRunNibble = 0x0F;

// Writes a match token at `token`; returns its size.
inline size_t slz_put_match(uint8_t* token, size_t position, size_t length) {
  token[0] = static_cast<uint8_t>(position & 0xFF);
  token[1] = static_cast<uint8_t>(((position >> 8) << 4) | (length - kSlzShortestMatch));
  return 2;
}

// Writes a run token of `count` (4..274) bytes of `value`; returns its size.
inline size_t slz_put_run(uint8_t* token, uint8_t value, size_t count) {
  if (count <= kSlzLongestShortRun) {
    token[0] = value;
    token[1] = static_cast<uint8_t>(((count - 3) << 4) | kSlzRunNibble);
    return 2;
  }
  token[0] = static_cast<uint8_t>(count - kSlzLongRunBase);
  token[1] = kSlzRunNibble;
  token[2] = value;
  return 3;
}

constexpr size_t slz_match_position(unsigned b0, unsigned b1) { return b0 | ((b1 >> 4) << 8); }
constexpr size_t slz_match_length(unsigned b1) { return (b1 & 0x0F) + kSlzShortestMatch; }
// Only where runs are part of the format: in type 1 this is a match of 18.
constexpr bool slz_is_run(unsigned b1) { return (b1 & 0x0F) == kSlzRunNibble; }
// A long run takes a third byte, its value.
constexpr bool slz_run_is_long(unsigned b1) { return (b1 >> 4) == 0; }
constexpr size_t slz_short_run_length(unsigned b1) { return (b1 >> 4) + 3; }
constexpr size_t slz_long_run_length(unsigned b0) { return b0 + kSlzLongRunBase; }

// The most output one body byte can give, flag bytes aside: a long run
// turns 3 bytes into 274, a match 2 into 18.
constexpr uint64_t kSlzMostPerByteRuns = (kSlzLongestRun + 2) / 3;  // 92
constexpr uint64_t kSlzMostPerByte = kSlzLongestMatch / 2;          // 9

// The look-ahead F of a token format, and the window position of the
// first input byte: 4096 - F.
constexpr size_t slz_look_ahead(bool runs) { return runs ? kSlzLookAheadRuns : kSlzLookAhead; }
constexpr size_t slz_first_position(bool runs) { return kSlzWindowSize - slz_look_ahead(runs); }

constexpr std::array<uint8_t, kSlzWindowSize> slz_make_prefill() {
  std::array<uint8_t, kSlzWindowSize> w{};
  for (size_t g = 0; g < 256; ++g) {
    for (size_t k = 0; k < 8; ++k) w[8 * g + k] = (k & 1) ? 0 : static_cast<uint8_t>(g);
    for (size_t k = 0; k < 7; ++k) w[2048 + 7 * g + k] = (k & 1) ? 0xFF : static_cast<uint8_t>(g);
  }
  return w;
}

// The window before the first byte: each byte value twice in 8-byte groups
// with zeros between, then in 7-byte groups with 0xFF between, then zeros.
inline constexpr std::array<uint8_t, kSlzWindowSize> kSlzPrefill = slz_make_prefill();

// Writes the 9 header bytes at `at`.
void slz_store_header(uint8_t* at, const SlzHeader& header);
