#include "bench/corpus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/bytes.h"

namespace {

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Prose from a made-up vocabulary whose word frequencies fall off steeply,
// as in real text, with sentences, commas and wrapped lines.
std::vector<uint8_t> make_text() {
  static constexpr std::array<const char*, 24> kSyllables = {
      "ka", "ri", "to", "ne",  "sa", "mo", "lu", "and", "the", "en", "ar", "ion",
      "st", "or", "in", "ver", "al", "es", "ch", "ou",  "ght", "pa", "de", "re"};
  BenchRandom rng(0x7E47);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    const uint32_t syllables = 1 + rng.below(3) + (i > 200 ? rng.below(2) : 0);
    for (uint32_t s = 0; s < syllables; ++s) w += kSyllables[rng.below(kSyllables.size())];
    words.push_back(w);
  }
  std::vector<uint8_t> out;
  out.reserve(kCorpusPartSize + 256);
  size_t line_start = 0;
  while (out.size() < kCorpusPartSize) {
    const uint32_t length = 4 + rng.below(16);
    for (uint32_t k = 0; k < length; ++k) {
      // u^3 puts most picks on the first few hundred words.
      const double u = static_cast<double>(rng.below(1u << 20)) / (1u << 20);
      std::string w = words[static_cast<size_t>(u * u * u * words.size())];
      if (k == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      if (out.size() - line_start + w.size() > 72) {
        out.push_back('\n');
        line_start = out.size();
      } else if (k > 0) {
        out.push_back(' ');
      }
      out.insert(out.end(), w.begin(), w.end());
      if (k + 1 < length && rng.below(8) == 0) out.push_back(',');
    }
    out.push_back(rng.below(6) == 0 ? '?' : '.');
    if (rng.below(10) == 0) {
      out.push_back('\n');
      out.push_back('\n');
      line_start = out.size();
    }
  }
  out.resize(kCorpusPartSize);
  return out;
}

// A machine-code-like mix for machines without a usable binary: common
// instruction shapes with register bytes, call targets and small
// displacements, and a string table.
std::vector<uint8_t> make_synthetic_exec() {
  BenchRandom rng(0xE8EC);
  std::vector<uint8_t> out;
  out.reserve(kCorpusPartSize + 64);
  while (out.size() < kCorpusPartSize * 7 / 8) {
    switch (rng.below(8)) {
      case 0:  // mov reg, reg
        out.insert(out.end(), {0x48, 0x89, static_cast<uint8_t>(0xC0 | rng.below(64))});
        break;
      case 1:  // mov reg, [reg + disp8]
        out.insert(out.end(), {0x48, 0x8B, static_cast<uint8_t>(0x40 | rng.below(64)),
                               static_cast<uint8_t>(rng.below(16) * 8)});
        break;
      case 2: {  // call rel32, near targets
        out.push_back(0xE8);
        append_u32le(out, static_cast<uint32_t>(-static_cast<int32_t>(rng.below(1 << 16))));
        break;
      }
      case 3:  // push / pop
        out.push_back(static_cast<uint8_t>(0x50 + rng.below(16)));
        break;
      case 4: {  // jcc rel8
        out.push_back(static_cast<uint8_t>(0x70 + rng.below(16)));
        out.push_back(static_cast<uint8_t>(rng.below(256)));
        break;
      }
      case 5: {  // mov reg, imm32
        out.push_back(static_cast<uint8_t>(0xB8 + rng.below(8)));
        append_u32le(out, rng.below(4) == 0 ? rng.below(1u << 31) : rng.below(256));
        break;
      }
      case 6:  // function epilogue and alignment
        out.insert(out.end(), {0x5D, 0xC3});
        while (out.size() % 16 != 0) out.push_back(0xCC);
        break;
      default:  // lea / test / xor
        out.insert(out.end(), {0x48, static_cast<uint8_t>(0x85 + rng.below(4) * 0x0A),
                               static_cast<uint8_t>(rng.below(256))});
        break;
    }
  }
  static constexpr const char* kNames[] = {"init_",  "load_", "draw_", "update_", "free_",
                                           "sound_", "pad_",  "file_", "menu_"};
  while (out.size() < kCorpusPartSize) {
    std::string s = kNames[rng.below(9)];
    s += std::to_string(rng.below(500));
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  out.resize(kCorpusPartSize);
  return out;
}

// One MiB from the middle of a binary on this machine, where its code is.
bool read_exec(std::vector<uint8_t>& out, std::string& source) {
  static constexpr const char* kCandidates[] = {"/usr/bin/cmake", "/usr/bin/perl", "/bin/bash"};
  for (const char* path : kCandidates) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), &std::fclose);
    if (!f) continue;
    if (std::fseek(f.get(), 0, SEEK_END) != 0) continue;
    const long length = std::ftell(f.get());
    if (length < static_cast<long>(kCorpusPartSize)) continue;
    const long start =
        length >= static_cast<long>(2 * kCorpusPartSize) ? static_cast<long>(kCorpusPartSize) : 0;
    if (std::fseek(f.get(), start, SEEK_SET) != 0) continue;
    out.resize(kCorpusPartSize);
    if (std::fread(out.data(), 1, out.size(), f.get()) != out.size()) continue;
    source = std::string(path) + " bytes " + std::to_string(start) + "+1MiB";
    return true;
  }
  return false;
}

// 8-bit indexed images of 512x512: flat backgrounds and rectangles, a few
// gradients and dithered or noisy patches, like sprites and menu art.
std::vector<uint8_t> make_bitmaps() {
  constexpr size_t kSide = 512;
  BenchRandom rng(0xB17A);
  std::vector<uint8_t> out;
  out.reserve(kCorpusPartSize);
  while (out.size() < kCorpusPartSize) {
    std::vector<uint8_t> image(kSide * kSide, static_cast<uint8_t>(rng.below(256)));
    for (int r = 0; r < 40; ++r) {
      const size_t x0 = rng.below(kSide), y0 = rng.below(kSide);
      const size_t w = 8 + rng.below(160), h = 8 + rng.below(160);
      const uint32_t kind = rng.below(8);
      const uint8_t colour = static_cast<uint8_t>(rng.below(256));
      for (size_t y = y0; y < std::min(kSide, y0 + h); ++y) {
        for (size_t x = x0; x < std::min(kSide, x0 + w); ++x) {
          uint8_t& p = image[y * kSide + x];
          if (kind < 5) {
            p = colour;
          } else if (kind == 5) {
            p = static_cast<uint8_t>(colour + (x - x0) / 4);
          } else if (kind == 6) {
            p = static_cast<uint8_t>(colour + ((x ^ y) & 1) * 3);
          } else {
            p = static_cast<uint8_t>(colour + rng.below(4));
          }
        }
      }
    }
    out.insert(out.end(), image.begin(), image.end());
  }
  out.resize(kCorpusPartSize);
  return out;
}

// Tables of little-endian words: 16-byte records of growing offsets,
// sizes, ids and flags, and 8-byte records of 16-bit coordinates.
std::vector<uint8_t> make_tables() {
  BenchRandom rng(0x7AB1);
  std::vector<uint8_t> out;
  out.reserve(kCorpusPartSize + 64);
  uint32_t offset = 0;
  uint32_t id = 0;
  while (out.size() < kCorpusPartSize) {
    const uint32_t rows = 64 + rng.below(512);
    if (rng.below(3) != 0) {
      for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t size = 64 + rng.below(1 << 16);
        append_u32le(out, offset);
        append_u32le(out, size);
        put_u16(out, static_cast<uint16_t>(id++));
        put_u16(out, static_cast<uint16_t>(1u << rng.below(4)));
        append_u32le(out, rng.below(1000));
        offset += (size + 63) & ~63u;
      }
    } else {
      uint32_t x = rng.below(640), y = rng.below(480);
      for (uint32_t r = 0; r < rows; ++r) {
        x = (x + rng.below(9) - 4) & 0x3FF;
        y = (y + rng.below(9) - 4) & 0x3FF;
        put_u16(out, static_cast<uint16_t>(x));
        put_u16(out, static_cast<uint16_t>(y));
        put_u16(out, static_cast<uint16_t>(rng.below(16)));
        put_u16(out, static_cast<uint16_t>(0));
      }
    }
  }
  out.resize(kCorpusPartSize);
  return out;
}

// Long runs of zeros with short islands of data and runs of other bytes,
// as in padded sound banks and sparse save areas.
std::vector<uint8_t> make_zeros() {
  BenchRandom rng(0x2E80);
  std::vector<uint8_t> out;
  out.reserve(kCorpusPartSize + (1 << 17));
  while (out.size() < kCorpusPartSize) {
    out.insert(out.end(), 256 + rng.below(1 << 16), 0);
    const uint32_t island = 16 + rng.below(512);
    for (uint32_t k = 0; k < island; ++k)
      out.push_back(static_cast<uint8_t>(rng.below(rng.below(3) == 0 ? 256 : 8)));
    if (rng.below(4) == 0)
      out.insert(out.end(), 4 + rng.below(600), static_cast<uint8_t>(rng.below(256)));
  }
  out.resize(kCorpusPartSize);
  return out;
}

std::vector<CorpusPart> build_corpus() {
  std::vector<CorpusPart> parts;
  parts.push_back({"text", "generated words", make_text()});
  CorpusPart exec{"exec", "", {}};
  if (!read_exec(exec.data, exec.source)) {
    exec.data = make_synthetic_exec();
    exec.source = "generated machine-code mix";
  }
  parts.push_back(std::move(exec));
  parts.push_back({"bitmap", "generated 8-bit images", make_bitmaps()});
  parts.push_back({"table", "generated little-endian tables", make_tables()});
  parts.push_back({"zeros", "generated zero runs", make_zeros()});
  return parts;
}

void put_u32be(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) { append_u32le(out, v); }

void put_f32(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, sizeof v);
  append_u32le(out, v);
}

int32_t clamp_step(int32_t value, int32_t step, int32_t low, int32_t high) {
  return std::clamp(value + step, low, high);
}

// 16-bit signed sound: a few tones whose loudness drifts, with a little
// noise, as in the sound banks.
std::vector<uint8_t> make_pcm16() {
  BenchRandom rng(0x9C16);
  std::vector<uint8_t> out;
  double phase[3] = {0, 0, 0};
  const double step[3] = {0.031, 0.0117, 0.0029};
  for (size_t i = 0; out.size() < kCorpusPartSize; ++i) {
    const double loud = 3000 + 2500 * std::sin(static_cast<double>(i) * 0.00007);
    double v = 0;
    for (int k = 0; k < 3; ++k) {
      phase[k] += step[k];
      v += loud / (k + 1) * std::sin(phase[k]);
    }
    v += static_cast<double>(rng.below(64)) - 32;
    put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  return out;
}

// Signed 16-bit curves that wander around zero by small steps (motion,
// camera paths), four channels side by side.
std::vector<uint8_t> make_s16() {
  BenchRandom rng(0x5016);
  std::vector<uint8_t> out;
  int32_t v[4] = {0, 0, 0, 0};
  while (out.size() < kCorpusPartSize) {
    for (int32_t& c : v) {
      c = clamp_step(c, static_cast<int32_t>(rng.below(17)) - 8, -600, 600);
      put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(c)));
    }
  }
  return out;
}

// Signed 32-bit values of small size, most of them near zero: deltas and
// offsets relative to a point, whose high bytes are all 0 or all FF.
std::vector<uint8_t> make_s32() {
  BenchRandom rng(0x5032);
  std::vector<uint8_t> out;
  while (out.size() < kCorpusPartSize) {
    const uint32_t size = rng.below(4) == 0 ? 5000 : 200;
    put_u32(out, static_cast<uint32_t>(static_cast<int32_t>(rng.below(2 * size)) -
                                       static_cast<int32_t>(size)));
  }
  return out;
}

// Little-endian values of `bytes` bytes growing by steps of least ..
// least + spread - 1 from `start`: frame numbers and sorted indices in 16
// bits, timestamps and positions in a stream in 32.
std::vector<uint8_t> make_steps(uint64_t seed, size_t bytes, uint32_t start, uint32_t least,
                                uint32_t spread) {
  BenchRandom rng(seed);
  std::vector<uint8_t> out;
  for (uint32_t v = start; out.size() < kCorpusPartSize; v += least + rng.below(spread)) {
    for (size_t k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  return out;
}

// 24-byte records of fields of mixed widths: a 32-bit id, signed 16-bit x
// and y that wander, an 8-bit kind and flags, a 16-bit frame, a float
// scale of a few values, a 32-bit offset growing by varied sizes and a
// 16-bit count and pad.
std::vector<uint8_t> make_mixed() {
  BenchRandom rng(0x313D);
  std::vector<uint8_t> out;
  int32_t x = 100, y = -50;
  uint32_t offset = 0x4000;
  uint16_t frame = 0;
  static constexpr float kScales[] = {1.0f, 0.5f, 2.0f, 1.25f};
  for (uint32_t id = 0; out.size() < kCorpusPartSize; ++id) {
    put_u32(out, 1000 + id);
    x = clamp_step(x, static_cast<int32_t>(rng.below(9)) - 4, -2000, 2000);
    y = clamp_step(y, static_cast<int32_t>(rng.below(9)) - 4, -2000, 2000);
    put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(x)));
    put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(y)));
    out.push_back(static_cast<uint8_t>(rng.below(8)));
    out.push_back(static_cast<uint8_t>(1u << rng.below(3)));
    frame = static_cast<uint16_t>(frame + rng.below(3));
    put_u16(out, frame);
    put_f32(out, kScales[rng.below(4)]);
    put_u32(out, offset);
    offset += 16 * (1 + rng.below(300));
    put_u16(out, static_cast<uint16_t>(rng.below(40)));
    put_u16(out, 0);
  }
  return out;
}

// Vertex arrays: position, normal and texture coordinates as floats, 32
// bytes a vertex, over smooth grids of a few hundred vertices.
std::vector<uint8_t> make_f32() {
  BenchRandom rng(0xF32F);
  std::vector<uint8_t> out;
  while (out.size() < kCorpusPartSize) {
    const uint32_t side = 8 + rng.below(24);
    const float scale = 0.25f * static_cast<float>(1 + rng.below(8));
    const float lift = static_cast<float>(rng.below(100));
    for (uint32_t r = 0; r < side; ++r) {
      for (uint32_t c = 0; c < side; ++c) {
        const float u = static_cast<float>(c) / static_cast<float>(side - 1);
        const float v = static_cast<float>(r) / static_cast<float>(side - 1);
        put_f32(out, scale * static_cast<float>(c));
        put_f32(out, lift + std::sin(u * 3.0f) * std::cos(v * 2.0f));
        put_f32(out, scale * static_cast<float>(r));
        put_f32(out, 0.0f);
        put_f32(out, 1.0f);
        put_f32(out, 0.0f);
        put_f32(out, u);
        put_f32(out, v);
      }
    }
  }
  return out;
}

// 16-bit tile maps, 64 tiles a row: regions filled with one tile, tiles
// counting along a row, borders, and scattered single tiles.
std::vector<uint8_t> make_tiles16() {
  BenchRandom rng(0x7116);
  constexpr size_t kWidth = 64;
  constexpr size_t kHeight = 64;
  std::vector<uint8_t> out;
  while (out.size() < kCorpusPartSize) {
    std::vector<uint16_t> map(kWidth * kHeight, static_cast<uint16_t>(rng.below(16)));
    for (int k = 0; k < 24; ++k) {
      const size_t x0 = rng.below(kWidth), y0 = rng.below(kHeight);
      const size_t w = 2 + rng.below(20), h = 2 + rng.below(12);
      const uint16_t base = static_cast<uint16_t>(rng.below(1024));
      const uint32_t kind = rng.below(3);
      for (size_t y = y0; y < std::min(kHeight, y0 + h); ++y) {
        for (size_t x = x0; x < std::min(kWidth, x0 + w); ++x) {
          map[y * kWidth + x] = kind == 0   ? base
                                : kind == 1 ? static_cast<uint16_t>(base + (x - x0))
                                            : static_cast<uint16_t>(base + ((x + y) & 3));
        }
      }
    }
    for (int k = 0; k < 64; ++k)
      map[rng.below(kWidth * kHeight)] = static_cast<uint16_t>(rng.below(4096));
    for (uint16_t t : map) put_u16(out, t);
  }
  return out;
}

// 32-bit colours: palettes of gradients between random colours, with the
// alpha byte mostly opaque.
std::vector<uint8_t> make_rgba() {
  BenchRandom rng(0xC010);
  std::vector<uint8_t> out;
  while (out.size() < kCorpusPartSize) {
    uint8_t from[3], to[3];
    for (int k = 0; k < 3; ++k)
      from[k] = static_cast<uint8_t>(rng.below(256)), to[k] = static_cast<uint8_t>(rng.below(256));
    const uint32_t steps = 8 + rng.below(56);
    const uint8_t alpha = rng.below(4) == 0 ? static_cast<uint8_t>(rng.below(256)) : 0x80;
    for (uint32_t i = 0; i < steps; ++i) {
      for (int k = 0; k < 3; ++k)
        out.push_back(static_cast<uint8_t>(from[k] + (to[k] - from[k]) * static_cast<int>(i) /
                                                         static_cast<int>(steps)));
      out.push_back(alpha);
    }
  }
  return out;
}

std::vector<CorpusPart> build_deep_corpus() {
  std::vector<uint8_t> le32;
  for (uint32_t i = 0; le32.size() < kCorpusPartSize; ++i) append_u32le(le32, i);
  std::vector<uint8_t> offsets;
  for (uint32_t i = 0; offsets.size() < kCorpusPartSize; ++i) append_u32le(offsets, i * 64);
  // Random 16-bit keys in ascending order, about eight of each.
  BenchRandom rng(0x50F7);
  std::vector<uint16_t> keys(kCorpusPartSize / 2);
  for (uint16_t& k : keys) k = static_cast<uint16_t>(rng.below(1u << 16));
  std::sort(keys.begin(), keys.end());
  std::vector<uint8_t> sorted;
  for (uint16_t k : keys) put_u16(sorted, k);
  std::vector<uint8_t> be64;
  for (uint32_t i = 0; be64.size() < kCorpusPartSize; ++i) {
    put_u32be(be64, 0);
    put_u32be(be64, i);
  }
  // Offset, size, end and a zero word: offsets grow by sizes that grow
  // slowly, as in a file table sorted by position.
  std::vector<uint8_t> records;
  uint32_t offset = 0x800;
  for (uint32_t i = 0; records.size() < kCorpusPartSize; ++i) {
    const uint32_t size = 0x200 + i / 4 + rng.below(64);
    append_u32le(records, offset);
    append_u32le(records, size);
    append_u32le(records, offset + size);
    append_u32le(records, 0);
    offset += (size + 15) & ~15u;
  }
  std::vector<CorpusPart> parts;
  parts.push_back({"le32", "little-endian 32-bit counter", std::move(le32)});
  parts.push_back({"off32", "32-bit offset table, step 64", std::move(offsets)});
  parts.push_back({"keys16", "sorted random 16-bit keys", std::move(sorted)});
  parts.push_back({"be64", "big-endian 64-bit counter", std::move(be64)});
  parts.push_back({"rec16", "16-byte records of growing offsets and sizes", std::move(records)});
  parts.push_back({"pcm16", "16-bit signed sound", make_pcm16()});
  parts.push_back({"s16", "signed 16-bit curves near zero", make_s16()});
  parts.push_back({"s32", "small signed 32-bit values", make_s32()});
  parts.push_back({"step16", "16-bit values in small steps", make_steps(0x5716, 2, 0, 0, 4)});
  parts.push_back({"step32", "32-bit values in small steps", make_steps(0x5732, 4, 0x1000, 1, 16)});
  parts.push_back({"mixed", "24-byte records of mixed field widths", make_mixed()});
  parts.push_back({"f32", "float vertex arrays", make_f32()});
  parts.push_back({"tiles16", "16-bit tile maps", make_tiles16()});
  parts.push_back({"rgba", "32-bit colour gradients", make_rgba()});
  for (CorpusPart& part : parts) part.data.resize(kCorpusPartSize);
  return parts;
}

}  // namespace

const std::vector<CorpusPart>& bench_deep_corpus() {
  static const std::vector<CorpusPart> corpus = build_deep_corpus();
  return corpus;
}

const CorpusPart* bench_find_part(const std::string& name) {
  for (const auto* parts : {&bench_corpus(), &bench_deep_corpus()}) {
    for (const CorpusPart& part : *parts) {
      if (part.name == name) return &part;
    }
  }
  return nullptr;
}

const std::vector<CorpusPart>& bench_corpus() {
  static const std::vector<CorpusPart> corpus = build_corpus();
  return corpus;
}
