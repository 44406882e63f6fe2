// What the encoder and the decoder must agree on: the window's starting
// content, where the first byte lands, and the limits of each token.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "slz/slz.h"

constexpr size_t kSlzWindowMask = kSlzWindowSize - 1;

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
