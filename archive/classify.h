// The content classifier: an ordered chain of tests over the first bytes of
// an entry that picks the directory and extension it is extracted under.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

// What the chain looks at. `bytes` is the sample (its size is n): at most
// 4096 decoded bytes of a compressed entry or 131072 stored bytes.
struct ContentSample {
  std::span<const uint8_t> bytes;
  uint32_t content_length = 0;  // L: decoded length, or the stored size
  uint32_t stored_size = 0;     // S: the entry's size in the BIN
  uint32_t data_word = 0;       // the entry's TBL word 1
};

struct ContentCategory {
  const char* name;
  // printf template: the base name ("%s"), then the entry index.
  const char* path_template;
  const char* extension;  // also what ends path_template
  bool (*test)(const ContentSample&);
};

constexpr size_t kStoredSampleMax = 131072;
constexpr size_t kDecodedSampleMax = 4096;

// The unsigned 32-bit little-endian word k of the sample; callers check that
// it lies inside.
uint32_t sample_word(std::span<const uint8_t> sample, size_t k);

bool has_magic(std::span<const uint8_t> sample, size_t at, const char* magic);

bool is_pak1(std::span<const uint8_t> sample, uint32_t content_length);
bool is_pak0(std::span<const uint8_t> sample, uint32_t content_length);
bool is_pak4(std::span<const uint8_t> sample, uint32_t content_length);
bool is_pak3(std::span<const uint8_t> sample, uint32_t content_length);
bool is_at3(std::span<const uint8_t> sample);

constexpr uint32_t kMpgDataWord = 0x04000400;
constexpr uint32_t kX228StoredSize = 552;

// In the order the chain tries them; pack tries replacement extensions in
// the same order. The last row always holds.
inline constexpr std::array<ContentCategory, 18> kContentCategories = {{
    {"MPG", "%s/%02i.mpg", "mpg",
     [](const ContentSample& s) { return s.data_word == kMpgDataWord; }},
    {"ELF", "%s/ELF/%05i.irx", "irx",
     [](const ContentSample& s) { return has_magic(s.bytes, 1, "ELF"); }},
    {"TIM2", "%s/TIM2/%05i.tm2", "tm2",
     [](const ContentSample& s) { return has_magic(s.bytes, 0, "TIM2"); }},
    {"TPK", "%s/TPK/%05i.tpk", "tpk",
     [](const ContentSample& s) { return has_magic(s.bytes, 0, "iTPK"); }},
    {"SE2", "%s/SE2/%05i.se2", "se2",
     [](const ContentSample& s) { return has_magic(s.bytes, 0, "iSE2"); }},
    {"SDT", "%s/SDT/%05i.sdt", "sdt",
     [](const ContentSample& s) { return has_magic(s.bytes, 0, "isdt"); }},
    {"TMD", "%s/TMD/%05i.tmd", "tmd",
     [](const ContentSample& s) { return has_magic(s.bytes, 0, "iTMD"); }},
    {"TDT", "%s/TDT/%05i.tdt", "tdt",
     [](const ContentSample& s) { return has_magic(s.bytes, 0, "iTDT"); }},
    {"EFFE", "%s/EFFE/%05i.effe", "effe",
     [](const ContentSample& s) { return has_magic(s.bytes, 0, "EFFE"); }},
    {"MGLK", "%s/MGLK/%05i.mglk", "mglk",
     [](const ContentSample& s) { return has_magic(s.bytes, 0, "MGLK"); }},
    {"PAK1", "%s/PAK1/%05i.pak1", "pak1",
     [](const ContentSample& s) { return is_pak1(s.bytes, s.content_length); }},
    {"PAK0", "%s/PAK0/%05i.pak0", "pak0",
     [](const ContentSample& s) { return is_pak0(s.bytes, s.content_length); }},
    {"PAK4", "%s/PAK4/%05i.pak4", "pak4",
     [](const ContentSample& s) { return is_pak4(s.bytes, s.content_length); }},
    {"PAK3", "%s/PAK3/%05i.pak3", "pak3",
     [](const ContentSample& s) { return is_pak3(s.bytes, s.content_length); }},
    {"AT3", "%s/AT3/%05i.at3", "at3", [](const ContentSample& s) { return is_at3(s.bytes); }},
    {"X228", "%s/X228/%05i.228", "228",
     [](const ContentSample& s) { return s.stored_size == kX228StoredSize; }},
    {"MD1", "%s/MD1/%05i.md1", "md1",
     [](const ContentSample& s) {
       return s.bytes.size() >= 4 && (sample_word(s.bytes, 0) & 0xFFFFF000) == 0x27BDF000;
     }},
    {"UNSORTED", "%s/UNSORTED/%05i.bin", "bin", [](const ContentSample&) { return true; }},
}};

// The first row of kContentCategories whose test holds. Reads nothing
// outside the sample and allocates nothing.
const ContentCategory& classify_content(const ContentSample& sample);

// Most entries are decided by their first bytes, so a sample of
// `sample_length` bytes need not be read whole. Given at least its first
// min(sample_length, kClassifierPrefix) bytes in `prefix`, returns how many
// of its first bytes the chain can look at: the prefix, or the end of the
// pak1, pak0 or pak4 table that the first word announces when that table
// fits the sample. Classifying that many first bytes gives the category of
// the whole sample.
constexpr size_t kClassifierPrefix = 4096;
size_t classifier_extent(std::span<const uint8_t> prefix, size_t sample_length);
