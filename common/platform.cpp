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
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// The directory part of a path ("." for none) and its last component.
std::string directory_of(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '/' && path[i - 1] != '\\') --i;
  if (i == 0) return ".";
  return i == 1 ? path.substr(0, 1) : path.substr(0, i - 1);
}

std::string last_component(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '/' && path[i - 1] != '\\') --i;
  return path.substr(i);
}

}  // namespace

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
  return _wfopen(host_path(path).c_str(), widen(mode).c_str());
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


FILE* plat_create_new(const char* path, bool& exists) {
  exists = false;
  // CREATE_NEW fails on anything of that name, a link included.
  HANDLE file = CreateFileW(host_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  FILE* f = _fdopen(fd, "wb");
  if (!f) _close(fd);
  return f;
}

FILE* plat_create_unnamed(const char*) { return nullptr; }

bool plat_name_file(FILE*, const char*, bool& exists) {
  exists = false;
  return false;
}

std::string plat_resolve_links(const char* path) { return path; }

bool plat_copy_permissions(const char*, FILE*) { return true; }

bool plat_file_id(const char* path, PlatFileId& id) {
  HANDLE file = CreateFileW(host_path(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL got = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!got) return false;
  id.device = info.dwVolumeSerialNumber;
  id.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

bool plat_same_entry(const char* a, const char* b) {
  const std::wstring na = widen(last_component(a).c_str());
  const std::wstring nb = widen(last_component(b).c_str());
  // Names are compared as the file system compares them: without case.
  return CompareStringOrdinal(na.c_str(), -1, nb.c_str(), -1, TRUE) == CSTR_EQUAL &&
         plat_same_file(directory_of(a).c_str(), directory_of(b).c_str());
}

uint64_t plat_process_id() { return GetCurrentProcessId(); }

void plat_ignore_sigpipe() {}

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

FILE* plat_create_new(const char* path, bool& exists) {
  // "x" is O_EXCL: it fails on anything of that name, a dangling link
  // included, and never follows one; "e" keeps it from child processes.
  FILE* f = std::fopen(path, "wbxe");
  exists = !f && errno == EEXIST;
  return f;
}

FILE* plat_create_unnamed(const char* dir) {
#ifdef O_TMPFILE
  // Named later through /proc: without it, such a file could not be named.
  static const bool have_proc = access("/proc/self/fd", F_OK) == 0;
  if (!have_proc) return nullptr;
  const int fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  return f;
#else
  (void)dir;
  return nullptr;
#endif
}

bool plat_name_file(FILE* f, const char* path, bool& exists) {
  exists = false;
  if (std::fflush(f) != 0) return false;
  // The file's own entry in /proc names it without the privilege that a
  // link by descriptor alone would need.
  const std::string self = "/proc/self/fd/" + std::to_string(fileno(f));
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return true;
  exists = errno == EEXIST;
  return false;
}

std::string plat_resolve_links(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (!resolved) return path;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

bool plat_copy_permissions(const char* from, FILE* to) {
  struct stat st;
  return stat(from, &st) == 0 && fchmod(fileno(to), st.st_mode & 07777) == 0;
}

bool plat_file_id(const char* path, PlatFileId& id) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.directory = S_ISDIR(st.st_mode);
  return true;
}

bool plat_same_entry(const char* a, const char* b) {
  return last_component(a) == last_component(b) &&
         plat_same_file(directory_of(a).c_str(), directory_of(b).c_str());
}

uint64_t plat_process_id() {
  static const uint64_t id = static_cast<uint64_t>(getpid());
  return id;
}

void plat_ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

#endif

void plat_set_locale() { std::setlocale(LC_ALL, "Russian"); }
