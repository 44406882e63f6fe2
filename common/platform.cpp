#include "common/platform.h"

#include <algorithm>
#include <clocale>
#include <cstdint>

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
#include <dirent.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace {

// The ANSI file calls stop at MAX_PATH characters (CreateDirectory even at
// 248). The wide calls take any length once a path is absolute and begins
// with "\\?\", so a long path is handed over in that form; a short one goes
// as it is, under every rule of ordinary Windows paths.
constexpr size_t kShortPathLimit = 248;

// Narrow paths are in the ANSI code page, as for the ANSI calls and argv.
std::wstring widen(const char* text) {
  int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (count <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), count);
  wide.resize(static_cast<size_t>(count) - 1);
  return wide;
}

std::wstring host_path(const char* path) {
  std::wstring wide = widen(path);
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  // The full form has "/" turned into "\\" and trailing dots and blanks
  // dropped, so it names the same file as the path itself.
  if (full.size() < kShortPathLimit || full.rfind(L"\\\\?\\", 0) == 0) return wide;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

FILE* plat_open(const char* path, const char* mode) {
  if (plat_is_directory(path)) return nullptr;
  // The callers' "rb" and "wb" keep the stream untranslated: no CR LF
  // folding and no end of file at a 0x1A byte.
  FILE* f = _wfopen(host_path(path).c_str(), widen(mode).c_str());
  if (!f) return nullptr;
  // Only a file on a disk holds data: a console (CON), NUL, a pipe or a
  // serial port would block a read, or take or give bytes that are not a
  // file's. Opening one does neither; only the reads and writes would.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

bool plat_seek(FILE* f, uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  return _fseeki64(f, static_cast<int64_t>(position), SEEK_SET) == 0;
}

int64_t plat_tell(FILE* f) { return _ftelli64(f); }

size_t plat_read_at(FILE* f, uint64_t position, void* data, size_t count) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return 0;
  HANDLE stream = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (stream == INVALID_HANDLE_VALUE) return 0;
  // A handle of its own, with its own file pointer: a read at a given
  // offset through the stream's handle would move the pointer the stream
  // counts on, and threads would move it under each other.
  HANDLE file = ReOpenFile(stream, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (file == INVALID_HANDLE_VALUE) return 0;
  size_t done = 0;
  while (done < count) {
    const uint64_t at = position + done;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(count - done, size_t{1} << 30));
    DWORD got = 0;
    if (!ReadFile(file, static_cast<uint8_t*>(data) + done, wanted, &got, &where) || got == 0) break;
    done += got;
  }
  CloseHandle(file);
  return done;
}

int64_t plat_file_length(FILE* f) { return _filelengthi64(_fileno(f)); }

bool plat_is_directory(const char* path) {
  DWORD attributes = GetFileAttributesW(host_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool plat_path_exists(const char* path) {
  return GetFileAttributesW(host_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool plat_is_special_file(const char* path) {
  HANDLE file = CreateFileW(host_path(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool special = GetFileType(file) != FILE_TYPE_DISK;
  CloseHandle(file);
  return special;
}

bool plat_dir_readable(const char* path) {
  HANDLE dir = CreateFileW(host_path(path).c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  CloseHandle(dir);
  return true;
}

std::string plat_current_dir() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return std::string();
  std::wstring wide(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, wide.data());
  if (length == 0 || length >= needed) return std::string();
  wide.resize(length);
  // Back to the ANSI code page of the narrow paths.
  const int count = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return std::string();
  std::string narrow(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow.data(), count, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(count) - 1);
  return narrow;
}

bool plat_is_regular_file(const char* path) {
  // Opened to look, as plat_same_file does: only the handle tells a disk
  // file from a device.
  HANDLE file = CreateFileW(host_path(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  return regular;
}

DirListing plat_list_ascii_names(const char* path, std::vector<std::string>& names) {
  names.clear();
  std::wstring pattern = host_path(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // An empty drive root has not even "." to find; a file in the place of
    // the directory has nothing below it either.
    const DWORD error = GetLastError();
    return error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY
               ? DirListing::Missing
               : DirListing::Unlisted;
  }
  bool ascii = true;
  do {
    std::string name;
    for (const wchar_t* c = found.cFileName; *c != L'\0'; ++c) {
      if (*c > 0x7F) ascii = false;
      name += static_cast<char>(*c);
    }
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (ascii && FindNextFileW(search, &found));
  const bool complete = !ascii || GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return ascii && complete ? DirListing::Listed : DirListing::Unlisted;
}

bool plat_same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const char* paths[2] = {a, b};
  for (int k = 0; k < 2; ++k) {
    // No access asked and every sharing mode allowed: opening to look never
    // stands in anyone's way. Backup semantics lets a directory open too.
    HANDLE file = CreateFileW(host_path(paths[k]).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const BOOL got = GetFileInformationByHandle(file, &info[k]);
    CloseHandle(file);
    if (!got) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool plat_make_dir(const char* path) {
  return _wmkdir(host_path(path).c_str()) == 0 || plat_is_directory(path);
}

bool plat_remove_file(const char* path) { return _wremove(host_path(path).c_str()) == 0; }

bool plat_replace_file(const char* from, const char* to) {
  // rename() fails on Windows when the target exists; MoveFileEx replaces
  // it and does not return before the move is on disk.
  return MoveFileExW(host_path(from).c_str(), host_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool plat_sync(FILE* f) {
  if (std::fflush(f) != 0) return false;
  return _commit(_fileno(f)) == 0;
}

#else

namespace {

bool names_regular_file_or_nothing(const char* path) {
  struct stat st;
  return stat(path, &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

}  // namespace

FILE* plat_open(const char* path, const char* mode) {
  // Only a regular file holds data: a directory, a FIFO, a device or a
  // socket, named directly or through a link, is refused, and nothing
  // blocks on one. A FIFO would block the open itself (for reading until a
  // writer comes, for writing until a reader does), so the open does not
  // wait, and what it opened is looked at again, in case the name changed
  // in between. Only then is a file opened for writing emptied.
  if (!names_regular_file_or_nothing(path)) return nullptr;
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  if (mode[0] == 'w' || mode[0] == 'a') flags |= O_CREAT;
  if (mode[0] == 'a') flags |= O_APPEND;
  int fd;
  do {
    fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  const int blocking = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || blocking < 0 ||
      fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK) != 0 ||
      (mode[0] == 'w' && ftruncate(fd, 0) != 0)) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

bool plat_seek(FILE* f, uint64_t position) {
  static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
}

int64_t plat_tell(FILE* f) { return ftello(f); }

size_t plat_read_at(FILE* f, uint64_t position, void* data, size_t count) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return 0;
  const int fd = fileno(f);
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, static_cast<uint8_t*>(data) + done, count - done,
                              static_cast<off_t>(position + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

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

bool plat_is_regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool plat_is_special_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool plat_dir_readable(const char* path) { return access(path, R_OK | X_OK) == 0; }

std::string plat_current_dir() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (size_t{1} << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

DirListing plat_list_ascii_names(const char* path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(path);
  if (!dir) return errno == ENOENT || errno == ENOTDIR ? DirListing::Missing : DirListing::Unlisted;
  bool listed = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      listed = errno == 0;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
      listed = false;
      break;
    }
    names.push_back(name);
  }
  closedir(dir);
  return listed ? DirListing::Listed : DirListing::Unlisted;
}

bool plat_same_file(const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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
