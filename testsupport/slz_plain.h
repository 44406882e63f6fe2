// A plain, literal transcription of the SLZ tree encoder and decoder:
// byte-by-byte comparisons and three separate link arrays. It is slow on
// purpose; it is the baseline the benchmarks measure against and the oracle
// the differential tests compare the tuned codec with.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Token data (no header) for `input` in `type` (1, 2, 3; above 3 as 1).
std::vector<uint8_t> plain_slz_compress(std::span<const uint8_t> input, int type);

// Decodes token data of `type` into exactly `unpacked_size` bytes; stops at
// the end of the body or when the output is full.
std::vector<uint8_t> plain_slz_decompress(std::span<const uint8_t> body, int type,
                                          uint32_t unpacked_size);
