// The codec against the plain reference coder: identical token data on
// every input, and each decodes the other's streams.
#include <gtest/gtest.h>

#include "bench/slz_plain.h"
#include "fixtures/bytes.h"
#include "slz/slz.h"

namespace {

Bytes encode(const Bytes& input, int type) {
  Bytes out(slz_compress_bound(input.size()));
  std::optional<size_t> n = slz_compress(input, type, out.data(), out.size());
  EXPECT_TRUE(n.has_value());
  out.resize(n.value_or(0));
  return out;
}

// Inputs that exercise the tree: long repeats, near-repeats that differ late
// in the look-ahead, runs of every length around the token limits, and data
// long enough to wrap the window many times.
std::vector<std::pair<std::string, Bytes>> corpus() {
  std::vector<std::pair<std::string, Bytes>> c;
  c.push_back({"empty", {}});
  for (size_t n = 1; n <= 40; ++n) c.push_back({"zeros" + std::to_string(n), Bytes(n, 0)});
  c.push_back({"random64k", pseudo_random_bytes(65536, 1)});
  Bytes text;
  const char* words[] = {"the ", "window ", "tree ", "match ", "run ", "literal ", "of ", "a "};
  uint32_t x = 12345;
  while (text.size() < 200000) {
    x = x * 1103515245 + 12345;
    put_text(text, words[(x >> 16) % 8]);
  }
  c.push_back({"words", text});
  Bytes runs;
  for (int len = 1; len < 600; len += 7) runs.insert(runs.end(), static_cast<size_t>(len), static_cast<uint8_t>(len));
  c.push_back({"runs", runs});
  Bytes near;
  Bytes base = pseudo_random_bytes(40, 9);
  for (int i = 0; i < 3000; ++i) {
    Bytes v = base;
    v[static_cast<size_t>(i % 40)] ^= static_cast<uint8_t>(i);
    put_bytes(near, v);
  }
  c.push_back({"near-repeats", near});
  Bytes words16;
  for (uint32_t i = 0; i < 30000; ++i) put_u32(words16, (i / 3) * 16);
  c.push_back({"word-table", words16});
  Bytes bitmap;
  for (int y = 0; y < 256; ++y)
    for (int xx = 0; xx < 512; ++xx) bitmap.push_back(static_cast<uint8_t>(((xx / 37) ^ (y / 23)) & 3 ? 0 : y));
  c.push_back({"bitmap", bitmap});
  Bytes mixed = pseudo_random_bytes(3000, 4);
  mixed.insert(mixed.end(), 5000, 0x41);
  put_bytes(mixed, pseudo_random_bytes(5000, 5));
  put_bytes(mixed, Bytes(mixed.begin(), mixed.begin() + 7000));
  c.push_back({"mixed", mixed});
  return c;
}

TEST(SlzDifferential, TokenDataMatchesPlainCoder) {
  for (const auto& [name, input] : corpus()) {
    for (int type : {1, 2, 3, 4, 200}) {
      SCOPED_TRACE(name + " type " + std::to_string(type));
      Bytes fast = encode(input, type);
      Bytes plain = plain_slz_compress(input, type);
      ASSERT_EQ(fast, plain);
      EXPECT_EQ(plain_slz_decompress(fast, type, static_cast<uint32_t>(input.size())), input);
    }
  }
}

TEST(SlzDifferential, RandomShortInputsMatchPlainCoder) {
  // Short inputs reach the end-of-input shortening rule in every state.
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    size_t n = seed % 97;
    Bytes input = pseudo_random_bytes(n, seed);
    // Squeeze the alphabet so matches and runs are frequent.
    for (auto& b : input) b = static_cast<uint8_t>(b % (1 + seed % 5));
    for (int type : {1, 3}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " type " + std::to_string(type));
      ASSERT_EQ(encode(input, type), plain_slz_compress(input, type));
    }
  }
}

TEST(SlzDifferential, DecoderMatchesPlainDecoder) {
  for (const auto& [name, input] : corpus()) {
    for (int type : {1, 3}) {
      SCOPED_TRACE(name + " type " + std::to_string(type));
      Bytes stream;
      ASSERT_TRUE(slz_build_stream(input, type, stream));
      SlzDecoded d = slz_decompress(stream);
      EXPECT_EQ(d.status, SlzStatus::Ok);
      EXPECT_EQ(d.data, input);
      Bytes body(stream.begin() + kSlzHeaderSize, stream.end());
      EXPECT_EQ(plain_slz_decompress(body, type, static_cast<uint32_t>(input.size())), input);
    }
  }
}

}  // namespace
