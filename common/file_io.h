// Files opened, read, written and copied: the stdio side of every mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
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

bool read_exact(FILE* f, void* data, size_t count);
// Reads `count` bytes of `f` from the absolute position `offset` into `out`.
bool read_at(FILE* f, uint64_t offset, size_t count, std::vector<uint8_t>& out);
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
