// File and path helpers shared by all modes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// plat_open wrapped in RAII; null when the file cannot be opened.
FilePtr open_file(const std::string& path, const char* mode);

// Closes a stream opened for writing and tells whether every byte reached
// the file.
bool close_written(FilePtr& f);

inline uint16_t load_u16le(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t load_u32le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void store_u32le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void append_u32le(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  store_u32le(b, v);
  out.insert(out.end(), b, b + 4);
}

bool read_exact(FILE* f, void* data, size_t count);
bool write_all(FILE* f, const void* data, size_t count);
inline bool write_all(FILE* f, std::span<const uint8_t> data) {
  return write_all(f, data.data(), data.size());
}
bool write_zeros(FILE* f, size_t count);

// Reads a whole file from its start. False on a read failure or when the
// file cannot be held in memory.
bool read_whole_file(FILE* f, std::vector<uint8_t>& out);

// The largest buffer copy_range uses: 48 MiB.
constexpr uint64_t kCopyChunkMax = 0x3000000;

enum class CopyStatus { Ok, ShortRead, WriteFailed, NoMemory };

// What copy_range did, for callers and tests that want to see the chunking.
struct CopyStats {
  uint64_t buffer_size = 0;
  uint32_t chunks = 0;
  uint64_t bytes_written = 0;
};

// Copies `count` bytes from the current position of `src` to the current
// position of `dst` through one buffer of at most 48 MiB. A range up to
// 48 MiB moves with one read and one write. On a short read only the bytes
// that were read are written, and ShortRead is returned.
CopyStatus copy_range(uint64_t count, FILE* src, FILE* dst, CopyStats* stats = nullptr);

// The buffer of copy_range, kept by a caller that copies many ranges, so
// that each copy does not allocate (and fault in) a fresh one.
struct CopyBuffer {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

// copy_range through `buffer`, which grows to min(count, 48 MiB) when it is
// smaller and is never shrunk.
CopyStatus copy_range_through(uint64_t count, FILE* src, FILE* dst, CopyBuffer& buffer,
                              CopyStats* stats = nullptr);

// Copies `count` bytes of `src` from the absolute `position` to the current
// position of `dst`, reading with plat_read_at, so that several threads can
// copy from one `src` at once; `src`'s position does not move. Chunks and
// `buffer` are at most `chunk_max` bytes; otherwise as copy_range.
CopyStatus copy_range_at(FILE* src, uint64_t position, uint64_t count, FILE* dst,
                         CopyBuffer& buffer, uint64_t chunk_max = kCopyChunkMax,
                         CopyStats* stats = nullptr);

// The path without the last extension of its file name (DATA.BIN gives
// DATA, A.B.C gives A.B), or the path followed by "_" when the file name has
// none (DATA, v1.2/DATA, ./DATA, .BIN).
std::string base_name_of(std::string_view path);

// Creates every directory named by a prefix of `path` that ends in front of
// a "/" or "\\", left to right. Failures are ignored: a missing directory
// shows up when the caller creates its file.
void make_parent_dirs(std::string_view path);

// Index of the first character of the last path component (after the last
// "/" or "\\"), 0 when there is no separator.
size_t file_name_start(std::string_view path);

inline bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// Which files one directory may hold, read once, so that a search through
// many candidate names opens only those that can be there. Names are
// compared without ASCII case, as a case-insensitive file system would
// compare them; the open that follows decides.
struct DirectoryNames {
  bool known = false;  // false: the directory could not be listed; anything may be there
  std::unordered_set<std::string> folded;
};

DirectoryNames directory_names(const std::string& dir);

// False only when `file_name` certainly is not in the directory.
bool may_be_in(const DirectoryNames& names, std::string_view file_name);
