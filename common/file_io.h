// Files opened, read, written and copied: the stdio side of every mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/failure.h"

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// plat_open wrapped in RAII; null when the file cannot be opened.
FilePtr open_file(const std::string& path, const char* mode);

// An input and the path it was opened by, so that a failure about it can
// name it.
struct InputFile {
  FilePtr file;
  std::string path;
  FILE* get() const { return file.get(); }
};

// Opens `path` for reading into `in`; open_failure when it does not open.
Failure open_input(const std::string& path, InputFile& in);

// Why `path` did not open: NotRegularFile when it names a FIFO, a device
// or a socket (directly or through a link), which are never opened as
// data; CantOpen for anything else (missing, a directory, no permission).
Failure open_failure(const std::string& path);

// The one candidate of a lookup (replacement files, in their order) that
// is there, opened for reading. A name that is not there, or is a
// directory, is passed over. An edit is never dropped silently: one that is
// there and does not open is the failure (a file without read permission,
// one another program holds locked, a FIFO), and when a second candidate
// is there too, nothing is opened and `second` names it, as either could
// be the edit.
struct FoundFile {
  FilePtr file;  // null when no candidate opened
  std::string path;
  Failure failure;
  std::string second;
};
FoundFile open_first_of(const std::vector<std::string>& candidates);

// Closes a stream opened for writing and tells whether every byte reached
// the file.
bool close_written(FilePtr& f);

// Hands what stdio holds of a stream to the host; false when it failed.
bool flush_file(FILE* f);

bool read_exact(FILE* f, void* data, size_t count);
// Reads up to `count` bytes, `got` of them; fewer only at the end of the
// file. False on a read error, which is never taken for a short file.
bool read_up_to(FILE* f, void* data, size_t count, size_t& got);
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

// What copy_range did, for callers and tests that want to see the chunking.
struct CopyStats {
  uint64_t buffer_size = 0;
  uint32_t chunks = 0;
  uint64_t bytes_written = 0;
};

// A copy buffer, kept by a caller that copies many ranges, so that each copy
// does not allocate (and fault in) a fresh one.
struct CopyBuffer {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

// Makes `buffer` hold at least `size` bytes; it is never shrunk. An
// allocation failure throws std::bad_alloc, as every other one does.
uint8_t* copy_buffer_reserve(CopyBuffer& buffer, size_t size);

// Copies `count` bytes from the current position of `src` to the current
// position of `dst` through `buffer`, which grows to min(count, 48 MiB). A
// range up to 48 MiB moves with one read and one write. On a short read
// only the bytes that were read are written. The paths name the files in
// the failure: CantRead for `src`, CantWrite for `dst`.
Failure copy_range(uint64_t count, FILE* src, const std::string& src_path, FILE* dst,
                   const std::string& dst_path, CopyBuffer& buffer, CopyStats* stats = nullptr);
