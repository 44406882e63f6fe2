#include "common/file_io.h"

#include <algorithm>
#include <new>

#include "common/platform.h"

FilePtr open_file(const std::string& path, const char* mode) {
  return FilePtr(plat_open(path.c_str(), mode));
}

bool close_written(FilePtr& f) {
  FILE* raw = f.release();
  if (!raw) return false;
  bool ok = std::ferror(raw) == 0;
  if (std::fclose(raw) != 0) ok = false;
  return ok;
}

bool read_exact(FILE* f, void* data, size_t count) {
  return count == 0 || std::fread(data, 1, count, f) == count;
}

bool read_at(FILE* f, uint64_t offset, size_t count, std::vector<uint8_t>& out) {
  out.resize(count);
  return plat_seek(f, offset) && read_exact(f, out.data(), count);
}

bool write_all(FILE* f, const void* data, size_t count) {
  return count == 0 || std::fwrite(data, 1, count, f) == count;
}

bool write_zeros(FILE* f, size_t count) {
  static const uint8_t zeros[64] = {};
  while (count > 0) {
    size_t n = std::min(count, sizeof zeros);
    if (!write_all(f, zeros, n)) return false;
    count -= n;
  }
  return true;
}

bool read_whole_file(FILE* f, std::vector<uint8_t>& out) {
  int64_t length = plat_file_length(f);
  if (length < 0 || static_cast<uint64_t>(length) > SIZE_MAX / 2) return false;
  if (!plat_seek(f, 0)) return false;
  out.resize(static_cast<size_t>(length));
  if (!read_exact(f, out.data(), out.size())) return false;
  // A file that grew while we read it would otherwise be cut silently.
  return std::fgetc(f) == EOF;
}

namespace {

// The loop of every copy: chunks of at most `chunk_max` bytes through
// `buffer`, `read(data, n, done)` taking up to n bytes from `done` bytes into
// the range.
template <typename Read>
CopyStatus copy_chunks(uint64_t count, uint64_t chunk_max, FILE* dst, CopyBuffer& buffer,
                       CopyStats* stats, Read read) {
  CopyStats local;
  CopyStats& s = stats ? *stats : local;
  s = CopyStats{};
  if (count == 0) return CopyStatus::Ok;

  const size_t wanted = static_cast<size_t>(std::min(count, chunk_max));
  if (buffer.size < wanted) {
    // The old buffer goes first, so that the two are never held at once.
    buffer.data.reset();
    buffer.size = 0;
    buffer.data.reset(new (std::nothrow) uint8_t[wanted]);
    if (!buffer.data) return CopyStatus::NoMemory;
    buffer.size = wanted;
  }
  s.buffer_size = wanted;

  uint64_t done = 0;
  while (done < count) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - done, wanted));
    size_t got = read(buffer.data.get(), chunk, done);
    ++s.chunks;
    // Never write bytes that were not read.
    if (got > 0 && std::fwrite(buffer.data.get(), 1, got, dst) != got) {
      return CopyStatus::WriteFailed;
    }
    s.bytes_written += got;
    if (got != chunk) return CopyStatus::ShortRead;
    done += chunk;
  }
  return CopyStatus::Ok;
}

}  // namespace

CopyStatus copy_range(uint64_t count, FILE* src, FILE* dst, CopyStats* stats) {
  CopyBuffer buffer;
  return copy_range_through(count, src, dst, buffer, stats);
}

CopyStatus copy_range_through(uint64_t count, FILE* src, FILE* dst, CopyBuffer& buffer,
                              CopyStats* stats) {
  return copy_chunks(count, kCopyChunkMax, dst, buffer, stats,
                     [src](uint8_t* data, size_t n, uint64_t) { return std::fread(data, 1, n, src); });
}

CopyStatus copy_range_at(FILE* src, uint64_t position, uint64_t count, FILE* dst,
                         CopyBuffer& buffer, uint64_t chunk_max, CopyStats* stats) {
  return copy_chunks(count, chunk_max, dst, buffer, stats,
                     [src, position](uint8_t* data, size_t n, uint64_t done) {
                       return plat_read_at(src, position + done, data, n);
                     });
}
