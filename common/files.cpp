#include "common/files.h"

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

std::string base_name_of(std::string_view path) {
  // Only the file name can carry the extension: a dot in a directory name
  // ("v1.2/DATA", "./DATA") would aim the output beside that directory, or
  // at the root. A dot that opens the file name (".BIN") starts no
  // extension either, so the base never ends in an empty name (a choice of
  // ours: such a name is taken as having none).
  const size_t name = file_name_start(path);
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= name) return std::string(path) + "_";
  return std::string(path.substr(0, dot));
}

void make_parent_dirs(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (!is_path_separator(path[i])) continue;
    std::string prefix(path.substr(0, i));
    if (!prefix.empty()) plat_make_dir(prefix.c_str());
  }
}

size_t file_name_start(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !is_path_separator(path[i - 1])) --i;
  return i;
}

namespace {

std::string ascii_folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

}  // namespace

DirectoryNames directory_names(const std::string& dir) {
  DirectoryNames names;
  std::vector<std::string> listed;
  switch (plat_list_ascii_names(dir.c_str(), listed)) {
    case DirListing::Listed:
      for (const std::string& name : listed) names.folded.insert(ascii_folded(name));
      names.known = true;
      break;
    case DirListing::Missing:
      names.known = true;
      break;
    case DirListing::Unlisted:
      break;
  }
  return names;
}

bool may_be_in(const DirectoryNames& names, std::string_view file_name) {
  return !names.known || names.folded.count(ascii_folded(file_name)) != 0;
}
