// The codec against the plain reference coder: identical token data on
// every input, and each decodes the other's streams.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/bytes.h"
#include "common/work_queue.h"
#include "fixtures/bytes.h"
#include "slz/slz.h"
#include "slz/split_finder.h"
#include "testsupport/slz_plain.h"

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
  for (int len = 1; len < 600; len += 7)
    runs.insert(runs.end(), static_cast<size_t>(len), static_cast<uint8_t>(len));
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
    for (int xx = 0; xx < 512; ++xx)
      bitmap.push_back(static_cast<uint8_t>(((xx / 37) ^ (y / 23)) & 3 ? 0 : y));
  c.push_back({"bitmap", bitmap});
  Bytes mixed = pseudo_random_bytes(3000, 4);
  mixed.insert(mixed.end(), 5000, 0x41);
  put_bytes(mixed, pseudo_random_bytes(5000, 5));
  put_bytes(mixed, Bytes(mixed.begin(), mixed.begin() + 7000));
  c.push_back({"mixed", mixed});

  // Runs longer than the window, and runs ending on either side of it.
  c.push_back({"zeros70000", Bytes(70000, 0)});
  Bytes window_runs;
  for (size_t len = 4090; len <= 4100; ++len) {
    window_runs.insert(window_runs.end(), len, static_cast<uint8_t>(len));
    window_runs.push_back(0x5A);
  }
  c.push_back({"runs-around-4096", window_runs});
  // Runs that overwrite a window of other data, whose nodes must leave the
  // tree as the run goes on.
  Bytes runs_over_data;
  for (uint32_t i = 0; i < 4; ++i) {
    Bytes data = pseudo_random_bytes(4500, 30 + i);
    for (auto& b : data) b = static_cast<uint8_t>(b % 4);
    put_bytes(runs_over_data, data);
    runs_over_data.insert(runs_over_data.end(), 3000 + 700 * i, static_cast<uint8_t>(i * 0x41));
  }
  c.push_back({"runs-over-data", runs_over_data});
  // Inputs that end just before, at and just after the window's size.
  for (size_t n : {4077, 4078, 4079, 4095, 4096, 4097, 4112, 4113, 4114, 8192}) {
    Bytes v = pseudo_random_bytes(n, static_cast<uint32_t>(n));
    for (auto& b : v) b = static_cast<uint8_t>(b % 3);
    c.push_back({"size" + std::to_string(n), v});
  }
  // Long repeats of earlier data, whole and with a byte changed now and then.
  const Bytes block = pseudo_random_bytes(3000, 21);
  Bytes repeats;
  for (int i = 0; i < 4; ++i) put_bytes(repeats, block);
  c.push_back({"repeated-block", repeats});
  for (size_t i = 250; i < repeats.size(); i += 499) repeats[i] ^= 0x40;
  c.push_back({"repeated-block-changed", repeats});
  // Sorted keys: every new string is the largest so far, the trees grow
  // deep and neighbours share long prefixes.
  Bytes sorted;
  for (uint32_t i = 0; i < 12000; ++i) {
    for (int k = 3; k >= 0; --k) sorted.push_back(static_cast<uint8_t>(i >> (8 * k)));
  }
  c.push_back({"sorted-counters", sorted});
  // Trees tens to a thousand nodes deep, nearly every descent going one
  // way: the finders then descend one position at a time, by branches and
  // guessed nodes (match_tree_insert_deep), and must still build the plain
  // coder's trees. Long enough for the depth to be noticed and acted on.
  Bytes be64;
  for (uint32_t i = 0; i < 6000; ++i) {
    for (int k = 7; k >= 0; --k) be64.push_back(static_cast<uint8_t>(k < 4 ? i >> (8 * k) : 0));
  }
  c.push_back({"be64-counter", be64});
  Bytes le32;
  for (uint32_t i = 0; i < 12000; ++i) put_u32(le32, i * 64);
  c.push_back({"le32-offsets", le32});
  Bytes keys = pseudo_random_bytes(48000, 77);
  std::vector<uint16_t> sorted16(keys.size() / 2);
  for (size_t i = 0; i < sorted16.size(); ++i)
    sorted16[i] = static_cast<uint16_t>(keys[2 * i] | keys[2 * i + 1] << 8);
  std::sort(sorted16.begin(), sorted16.end());
  keys.clear();
  for (uint16_t k : sorted16)
    put_bytes(keys, {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8)});
  c.push_back({"sorted-keys16", keys});
  // Few distinct bytes over many windows: consecutive steps often work on
  // the same trees and remove from them.
  for (uint32_t alphabet : {2, 3, 5}) {
    Bytes v = pseudo_random_bytes(12000, alphabet);
    for (auto& b : v) b = static_cast<uint8_t>('a' + b % alphabet);
    c.push_back({"alphabet" + std::to_string(alphabet), v});
  }
  // A bitmap of flat rows and rows that repeat the one above.
  Bytes rows;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      rows.push_back(static_cast<uint8_t>(y % 7 == 0                  ? x / 40
                                          : (x / 16 + y / 9) % 4 == 0 ? y
                                                                      : x % 5));
    }
  }
  c.push_back({"rows", rows});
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

Bytes encode_split(const Bytes& input, int type, unsigned threads, size_t block) {
  Bytes out(slz_compress_bound(input.size()));
  std::optional<size_t> n = slz_compress_split(input, type, out.data(), out.size(), threads, block);
  EXPECT_TRUE(n.has_value());
  out.resize(n.value_or(0));
  return out;
}

// Inputs whose first bytes share out badly among threads: one byte that
// starts most strings, runs of it longer than the window between other
// data, and few distinct bytes.
std::vector<std::pair<std::string, Bytes>> skewed_inputs() {
  std::vector<std::pair<std::string, Bytes>> c;
  Bytes dominant = pseudo_random_bytes(30000, 51);
  for (size_t i = 0; i < dominant.size(); ++i) {
    if (dominant[i] % 10 != 0) dominant[i] = 0x20;
  }
  c.push_back({"dominant-byte", dominant});
  Bytes long_runs;
  for (uint32_t i = 0; i < 3; ++i) {
    put_bytes(long_runs, pseudo_random_bytes(3000 + 500 * i, 60 + i));
    long_runs.insert(long_runs.end(), 5000 + 1000 * i, 0x00);
    long_runs.insert(long_runs.end(), 300, 0x01);
  }
  c.push_back({"runs-beyond-window", long_runs});
  Bytes two = pseudo_random_bytes(20000, 70);
  for (auto& b : two) b = b < 20 ? 'b' : 'a';
  c.push_back({"two-bytes-skewed", two});
  // A long repeat of earlier data, nearly all one byte apart from a few.
  Bytes repeat = pseudo_random_bytes(2000, 80);
  for (auto& b : repeat) b = static_cast<uint8_t>(b % 7 == 0 ? b : 'x');
  const Bytes once = repeat;
  for (int i = 0; i < 6; ++i) put_bytes(repeat, once);
  c.push_back({"repeat-one-byte-mostly", repeat});
  // Rare bytes hundreds of steps apart in runs of one byte, their sequence
  // repeated: the threads that own only the rare ones skip runs and
  // stretches longer than their queued removals and the window.
  Bytes sparse;
  const Bytes marks = pseudo_random_bytes(60, 90);
  for (int lap = 0; lap < 4; ++lap) {
    for (size_t i = 0; i < marks.size(); ++i) {
      const size_t gap = lap == 2 && i == 7 ? 4500 : 150 + (i * 37) % 260;
      sparse.insert(sparse.end(), gap, 0x00);
      sparse.push_back(static_cast<uint8_t>(marks[i] | 1));
      sparse.push_back(static_cast<uint8_t>(marks[(i + 1) % marks.size()] | 1));
    }
  }
  c.push_back({"sparse-marks", sparse});
  return c;
}

// The threaded encoder is the one-thread encoder whatever the share-out of
// first bytes and the blocks it hands matches on in: every thread count,
// also more threads than there are distinct bytes, and blocks small enough
// that matches, runs and repeats cross many of their boundaries.
TEST(SlzDifferential, SplitFinderMatchesPlainCoder) {
  auto inputs = corpus();
  for (auto& more : skewed_inputs()) inputs.push_back(std::move(more));
  for (const auto& [name, input] : inputs) {
    for (int type : {1, 2, 3, 200}) {
      const Bytes plain = plain_slz_compress(input, type);
      const std::pair<unsigned, size_t> splits[] = {{2, 64}, {3, 1024}, {7, 4096}, {300, 8192}};
      for (const auto& [threads, block] : splits) {
        SCOPED_TRACE(name + " type " + std::to_string(type) + " threads " +
                     std::to_string(threads) + " block " + std::to_string(block));
        ASSERT_EQ(encode_split(input, type, threads, block), plain);
      }
    }
  }
}

TEST(SlzDifferential, SplitFinderMatchesPlainCoderAtBlockEnds) {
  // Inputs that end one short of, at and one past a block, and past the
  // ring of blocks, so that the last block is short, full or of one byte.
  constexpr size_t kBlock = 256;
  for (size_t n : {kBlock - 1, kBlock, kBlock + 1, 4 * kBlock - 1, 4 * kBlock, 4 * kBlock + 1,
                   9 * kBlock + 17}) {
    Bytes input = pseudo_random_bytes(n, static_cast<uint32_t>(n));
    for (auto& b : input) b = static_cast<uint8_t>(b % 6);
    for (int type : {1, 3}) {
      SCOPED_TRACE("size " + std::to_string(n) + " type " + std::to_string(type));
      const Bytes plain = plain_slz_compress(input, type);
      for (unsigned threads : {2u, 3u, 8u})
        ASSERT_EQ(encode_split(input, type, threads, kBlock), plain);
    }
  }
}

TEST(SlzDifferential, SplitFinderMatchesPlainCoderInBlocksPastTheLargest) {
  // A block asked for past the largest one is taken as the largest: more
  // indices of one worker than a block may hold, in a block of the largest
  // size and in one of four times that.
  Bytes input = pseudo_random_bytes(3 * kSlzSplitMostBlock + 5, 77);
  for (auto& b : input) b = static_cast<uint8_t>(b % 7 < 4 ? 'e' : b % 7);
  const Bytes plain = plain_slz_compress(input, 1);
  for (size_t block : {kSlzSplitMostBlock, 4 * kSlzSplitMostBlock}) {
    for (unsigned threads : {3u, 8u}) {
      SCOPED_TRACE("block " + std::to_string(block) + " threads " + std::to_string(threads));
      ASSERT_EQ(encode_split(input, 1, threads, block), plain);
    }
  }
}

TEST(SlzDifferential, ThreadsAroundTheThresholdMatchPlainCoder) {
  // slz_compress itself, on either side of the size that turns threads on.
  for (size_t n :
       {kSlzSplitThreshold - 1, kSlzSplitThreshold, kSlzSplitThreshold + kSlzSplitBlock + 3}) {
    Bytes input = pseudo_random_bytes(n, 90);
    for (size_t i = 0; i < input.size(); ++i) {
      input[i] = static_cast<uint8_t>(i % 5000 < 700 ? 0x33 : input[i] % 16);
    }
    for (int type : {1, 3}) {
      const Bytes plain = plain_slz_compress(input, type);
      for (unsigned threads : {1u, 4u, work_queue_threads(0)}) {
        SCOPED_TRACE("size " + std::to_string(n) + " type " + std::to_string(type) + " threads " +
                     std::to_string(threads));
        Bytes out(slz_compress_bound(n));
        const std::optional<size_t> written =
            slz_compress(input, type, out.data(), out.size(), threads);
        ASSERT_TRUE(written.has_value());
        out.resize(*written);
        ASSERT_EQ(out, plain);
        // Too small a capacity stops the threads and fails as one thread does.
        Bytes short_by_one(plain.size() - 1);
        EXPECT_FALSE(slz_compress(input, type, short_by_one.data(), short_by_one.size(), threads));
      }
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
      const Bytes plain = plain_slz_compress(input, type);
      ASSERT_EQ(encode(input, type), plain);
      ASSERT_EQ(encode_split(input, type, 2 + seed % 3, 16), plain);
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

// Token data as a damaged or foreign encoder might write it: every kind of
// token, with distances from 1 to the whole window (short ones, where a copy
// overlaps itself, most often) and references into the prefill at the start.
// `produced` receives the number of bytes the tokens give.
Bytes random_tokens(size_t tokens, uint32_t seed, bool runs, size_t& produced) {
  Bytes body;
  uint32_t x = seed;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  const size_t start = kSlzWindowSize - (runs ? kSlzLookAheadRuns : kSlzLookAhead);
  produced = 0;
  size_t flag_at = 0;
  for (size_t t = 0; t < tokens; ++t) {
    if (t % 8 == 0) {
      flag_at = body.size();
      body.push_back(0);
    }
    const uint32_t kind = next() % 16;
    if (kind < 4) {
      body[flag_at] |= static_cast<uint8_t>(1u << (t % 8));
      body.push_back(static_cast<uint8_t>(next()));
      produced += 1;
    } else if (runs && kind < 6) {
      if (kind == 4) {
        const uint8_t count = static_cast<uint8_t>(next());
        put_bytes(body, {count, 0x0F, static_cast<uint8_t>(next())});
        produced += count + 19u;
      } else {
        const uint32_t count = 1 + next() % 15;
        put_bytes(body, {static_cast<uint8_t>(next()), static_cast<uint8_t>(count << 4 | 0x0F)});
        produced += count + 3;
      }
    } else {
      const uint32_t pick = next();
      const size_t distance = kind < 12 ? 1 + pick % 24 : 1 + pick % kSlzWindowSize;
      const size_t length = 3 + next() % (runs ? 15 : 16);
      const size_t position = (start + produced - distance) & (kSlzWindowSize - 1);
      put_bytes(body, {static_cast<uint8_t>(position),
                       static_cast<uint8_t>((position >> 8) << 4 | (length - 3))});
      produced += length;
    }
  }
  return body;
}

TEST(SlzDifferential, DecoderMatchesPlainDecoderOnEveryKindOfToken) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    for (int type : {1, 3}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " type " + std::to_string(type));
      size_t produced = 0;
      const Bytes body = random_tokens(200 + seed * 150, seed, type == 3, produced);
      for (size_t unpacked : {produced, produced + 100}) {
        Bytes stream(kSlzHeaderSize);
        stream[0] = static_cast<uint8_t>(type);
        store_u32le(stream.data() + 1, static_cast<uint32_t>(body.size()));
        store_u32le(stream.data() + 5, static_cast<uint32_t>(unpacked));
        put_bytes(stream, body);
        const SlzDecoded d = slz_decompress(stream);
        ASSERT_EQ(d.status, unpacked == produced ? SlzStatus::Ok : SlzStatus::Damaged);
        // Past what the tokens give, both hold zeros.
        ASSERT_EQ(d.data, plain_slz_decompress(body, type, static_cast<uint32_t>(unpacked)));
      }
    }
  }
}

}  // namespace
