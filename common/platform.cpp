#include "common/platform.h"

#include <clocale>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#ifdef _WIN32

FILE* plat_open(const char* path, const char* mode) {
  if (plat_is_directory(path)) return nullptr;
  // The callers' "rb" and "wb" keep the stream untranslated: no CR LF
  // folding and no end of file at a 0x1A byte.
  return std::fopen(path, mode);
}

bool plat_seek(FILE* f, uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  return _fseeki64(f, static_cast<int64_t>(position), SEEK_SET) == 0;
}

int64_t plat_tell(FILE* f) { return _ftelli64(f); }

int64_t plat_file_length(FILE* f) { return _filelengthi64(_fileno(f)); }

bool plat_is_directory(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool plat_path_exists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool plat_make_dir(const char* path) {
  return _mkdir(path) == 0 || plat_is_directory(path);
}

bool plat_remove_file(const char* path) { return std::remove(path) == 0; }

bool plat_replace_file(const char* from, const char* to) {
  // rename() fails on Windows when the target exists; MoveFileEx replaces
  // it and does not return before the move is on disk.
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool plat_sync(FILE* f) {
  if (std::fflush(f) != 0) return false;
  return _commit(_fileno(f)) == 0;
}

#else

FILE* plat_open(const char* path, const char* mode) {
  if (plat_is_directory(path)) return nullptr;
  return std::fopen(path, mode);
}

bool plat_seek(FILE* f, uint64_t position) {
  static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
}

int64_t plat_tell(FILE* f) { return ftello(f); }

int64_t plat_file_length(FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return st.st_size;
}

bool plat_is_directory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool plat_path_exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool plat_make_dir(const char* path) {
  return mkdir(path, 0777) == 0 || plat_is_directory(path);
}

bool plat_remove_file(const char* path) { return std::remove(path) == 0; }

bool plat_replace_file(const char* from, const char* to) {
  return std::rename(from, to) == 0;
}

bool plat_sync(FILE* f) {
  if (std::fflush(f) != 0) return false;
  return fsync(fileno(f)) == 0;
}

#endif

void plat_set_locale() { std::setlocale(LC_ALL, "Russian"); }
