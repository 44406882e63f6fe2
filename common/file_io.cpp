/*
 * Opens, reads, writes and copies stdio streams, reporting either a bool or a Failure that names
 * the path. Opening goes through open_file, and a failed open is then explained by open_failure.
 * The transfers pass a fault point before their host call, so that a test build can make them fail
 * there.
 */
#include "common/file_io.h"

#include <algorithm>

#include "common/fault_point.h"
#include "common/platform.h"

Failure open_failure(const std::string& path) {
  if (plat_is_special_file(path.c_str())) return Failure::not_regular_file(path);
  return Failure::cant_open(path);
}

Failure open_input(const std::string& path, InputFile& in) {
  // The path is stored before the attempt, so `in` names its file even when the open fails.
  in.path = path;
  in.file = open_file(path, "rb");
  return in.file ? Failure{} : open_failure(path);
}

FoundFile open_first_of(const std::vector<std::string>& candidates) {
  FoundFile found;
  for (const std::string& path : candidates) {
    const char* p = path.c_str();
    // Absent only when a second look agrees: one failed look at a file
    // that is there must not drop an edit.
    if (!plat_path_exists(p) && !plat_is_regular_file(p)) continue;
    if (plat_is_directory(p)) continue;
    // The loop runs on after the first hit just to reach this test. On a second hit `file` is null
    // and `failure` is empty, so a caller has to look at `second` to notice it.
    if (!found.path.empty()) {
      found.second = plat_spelled_on_disk(path);
      return found;
    }
    found.path = path;
  }
  if (found.path.empty()) return found;
  // Named as the directory spells it, which is what the user sees there.
  found.path = plat_spelled_on_disk(found.path);
  found.file = open_file(found.path, "rb");
  if (!found.file) found.failure = open_failure(found.path);
  return found;
}

FilePtr open_file(const std::string& path, const char* mode) {
  return FilePtr(plat_open(path.c_str(), mode));
}

bool close_written(FilePtr& f) {
  // Releasing first leaves `f` empty on every path and keeps its deleter from closing the stream
  // again. ferror must be read before fclose, which ends the stream; fclose also writes out
  // buffered bytes, so its own failure counts.
  FILE* raw = f.release();
  if (!raw) return false;
  bool ok = std::ferror(raw) == 0 && !fault_point(__func__);
  if (std::fclose(raw) != 0) ok = false;
  return ok;
}

bool flush_file(FILE* f) { return !fault_point(__func__) && std::fflush(f) == 0; }

bool read_exact(FILE* f, void* data, size_t count) {
  // A count of 0 succeeds without using up a fault point number. An injected End is a failure
  // here, as any short read is.
  return count == 0 || (fault_point_read(__func__) == FaultRead::Normal &&
                        std::fread(data, 1, count, f) == count);
}

bool read_up_to(FILE* f, void* data, size_t count, size_t& got) {
  got = 0;
  const FaultRead fault = fault_point_read(__func__);
  if (fault != FaultRead::Normal) return fault == FaultRead::End;
  got = std::fread(data, 1, count, f);
  if (got == count) return true;
  // The error flag is saved before clearerr wipes it. Clearing also drops the end-of-file mark, so
  // a later read tries the file again.
  const bool error = std::ferror(f) != 0;
  std::clearerr(f);
  return !error;
}

bool read_at(FILE* f, uint64_t offset, size_t count, std::vector<uint8_t>& out) {
  out.resize(count);
  return plat_seek(f, offset) && read_exact(f, out.data(), count);
}

bool write_all(FILE* f, const void* data, size_t count) {
  return count == 0 || (!fault_point(__func__) && std::fwrite(data, 1, count, f) == count);
}

bool write_zeros(FILE* f, size_t count) {
  static const uint8_t zeros[64] = {};
  while (count > 0) {
    // 150 zeros go out as 64, 64 and 22.
    size_t n = std::min(count, sizeof zeros);
    if (!write_all(f, zeros, n)) return false;
    count -= n;
  }
  return true;
}

bool read_whole_file(FILE* f, std::vector<uint8_t>& out) {
  int64_t length = plat_file_length(f);
  // The limit also ensures that the cast to size_t below loses nothing.
  if (length < 0 || static_cast<uint64_t>(length) > SIZE_MAX / 2) return false;
  if (!plat_seek(f, 0)) return false;
  out.resize(static_cast<size_t>(length));
  if (!read_exact(f, out.data(), out.size())) return false;
  // A file that grew while we read it would otherwise be cut silently.
  return !fault_point(__func__) && std::fgetc(f) == EOF;
}

uint8_t* copy_buffer_reserve(CopyBuffer& buffer, size_t size) {
  if (buffer.size < size) {
    // The old buffer goes first, so that the two are never held at once.
    buffer.data.reset();
    // If the allocation throws, size 0 matches the empty pointer and the buffer can be used again.
    // Growing does not keep the old contents.
    buffer.size = 0;
    buffer.data.reset(new uint8_t[size]);
    buffer.size = size;
  }
  return buffer.data.get();
}

Failure copy_range(uint64_t count, FILE* src, const std::string& src_path, FILE* dst,
                   const std::string& dst_path, CopyBuffer& buffer, CopyStats* stats) {
  CopyStats local;
  CopyStats& s = stats ? *stats : local;
  s = CopyStats{};
  if (count == 0) return {};
  const size_t wanted = static_cast<size_t>(std::min(count, kCopyChunkMax));
  uint8_t* data = copy_buffer_reserve(buffer, wanted);
  s.buffer_size = wanted;
  for (uint64_t done = 0; done < count;) {
    // Chunks follow `wanted`, not the buffer's size, so a larger buffer kept from before changes
    // nothing. 100 MiB moves as 48, 48 and 4.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - done, wanted));
    const size_t got =
        fault_point_read(__func__) != FaultRead::Normal ? 0 : std::fread(data, 1, chunk, src);
    ++s.chunks;
    // Never write bytes that were not read.
    if (got > 0 && (fault_point(__func__) || std::fwrite(data, 1, got, dst) != got)) {
      return Failure::cant_write(dst_path);
    }
    s.bytes_written += got;
    // Tested after the write, so the bytes that did arrive are in `dst` before the failure is
    // returned. An early end of file and a read error both end up here.
    if (got != chunk) return Failure::cant_read(src_path);
    done += chunk;
  }
  return {};
}
