#include "common/platform.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <mutex>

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
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 sequence that starts at text[at] and the code point
// (or lone surrogate) it holds; 0 when no well-formed sequence starts there.
size_t decode_utf8_at(std::string_view text, size_t at, char32_t& code) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  size_t length;
  char32_t least;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, least = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, least = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, least = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[at + k]);
    if (!is_continuation(c)) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  // Overlong forms would give one name two spellings.
  if (code < least || code > 0x10FFFF) return 0;
  return length;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, code);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const size_t length = decode_utf8_at(text, at, code);
    if (length == 0) {
      out += u'\uFFFD';
      ++at;
      continue;
    }
    at += length;
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

namespace {

// Standard output's state, shared by every thread that prints.
std::mutex g_stdout_mutex;
bool g_stdout_failed = false;

// ASCII letters folded to upper case; any other byte as it is.
std::string ascii_upper(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// Bytes to stdout as they are, pushed out at once: a pipe or a front end
// then sees each message (the name of the file being worked on) while its
// work goes on, not when the next message starts its line. A short write
// is remembered.
void write_stdout_bytes(std::string_view bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    g_stdout_failed = true;
  }
}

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

bool is_ascii(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

// wchar_t is UTF-16 on Windows.
std::wstring widen(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

// The end of `text` up to which its UTF-8 sequences are complete: an
// unfinished sequence at the very end waits for the next piece.
size_t complete_utf8_prefix(std::string_view text) {
  const size_t size = text.size();
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const unsigned char c = static_cast<unsigned char>(text[size - back]);
    if (is_continuation(c)) continue;
    const size_t wanted = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return wanted > back ? size - back : size;
  }
  return size;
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

DirListing plat_list_names(const char* path, std::vector<std::string>& names) {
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
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY) {
      return DirListing::Missing;
    }
    // Hosts differ in the error a file in the directory's place gives (Wine
    // has its own): asked directly, it is no directory all the same.
    const DWORD attributes = GetFileAttributesW(host_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
               ? DirListing::Missing
               : DirListing::Unlisted;
  }
  do {
    std::string name = narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (FindNextFileW(search, &found));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete ? DirListing::Listed : DirListing::Unlisted;
}

std::string plat_name_key(std::string_view name) {
  if (is_ascii(name)) return ascii_upper(name);
  // The system's own upper-casing for file names (not a language's rules):
  // one UTF-16 unit for one, as the file systems compare.
  const std::wstring wide = widen(name);
  const int length = static_cast<int>(wide.size());
  std::wstring upper(wide.size(), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), length, upper.data(), length,
                    nullptr, nullptr, 0) != length) {
    return std::string();
  }
  return narrow(upper);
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

std::vector<std::string> plat_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) {
    // Only when out of memory: the runtime's own split is better than none.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Asked at each write: whatever stdout's descriptor is at the time decides,
// as it would for stdio (a test may point it elsewhere for a while).
HANDLE stdout_handle() { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))); }

bool stdout_is_console() { return is_console(stdout_handle()); }

// The start of an unfinished UTF-8 sequence at the end of the last piece
// written to the console, waiting for the rest.
std::string g_console_pending;

bool write_console(std::wstring_view text) {
  const HANDLE console = stdout_handle();
  while (!text.empty()) {
    // Pieces of moderate size (old consoles refuse large ones), never
    // splitting a surrogate pair.
    DWORD count = static_cast<DWORD>(std::min<size_t>(text.size(), 8192));
    if (count < text.size() && is_high_surrogate(text[count - 1])) --count;
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), count, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

// `utf8` on the console, "\n" as CR LF like the runtime's text mode.
bool write_console_utf8(std::string_view utf8) {
  std::wstring text;
  for (wchar_t c : widen(utf8)) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  return write_console(text);
}

}  // namespace

void plat_write_stdout(std::string_view utf8) {
  std::lock_guard<std::mutex> lock(g_stdout_mutex);
  if (!stdout_is_console()) {
    write_stdout_bytes(utf8);
    return;
  }
  // Whatever went through stdio before comes out first.
  std::fflush(stdout);
  std::string text = g_console_pending;
  text += utf8;
  const size_t complete = complete_utf8_prefix(text);
  g_console_pending = text.substr(complete);
  text.resize(complete);
  if (!write_console_utf8(text)) g_stdout_failed = true;
}

bool plat_flush_stdout() {
  std::lock_guard<std::mutex> lock(g_stdout_mutex);
  if (!g_console_pending.empty()) {
    // A sequence never finished: shown as U+FFFD.
    if (!write_console_utf8(g_console_pending)) g_stdout_failed = true;
    g_console_pending.clear();
  }
  if (std::fflush(stdout) != 0) g_stdout_failed = true;
  return !g_stdout_failed;
}

namespace {

// Wine gives a program started from a Unix terminal a console of its own as
// well; that terminal stays open when the program ends.
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

void plat_wait_if_own_console() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!is_console(input) || !stdout_is_console() || running_under_wine()) return;
  // A console opened for this program alone lists this process only; one
  // that a shell or a script runs in lists them too.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;
  plat_flush_stdout();
  wchar_t c = 0;
  DWORD got = 0;
  while (ReadConsoleW(input, &c, 1, &got, nullptr) && got == 1 && c != L'\n' && c != L'\r') {
  }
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

DirListing plat_list_names(const char* path, std::vector<std::string>& names) {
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
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return listed ? DirListing::Listed : DirListing::Unlisted;
}

std::string plat_name_key(std::string_view name) { return ascii_upper(name); }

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

std::vector<std::string> plat_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void plat_write_stdout(std::string_view utf8) {
  std::lock_guard<std::mutex> lock(g_stdout_mutex);
  write_stdout_bytes(utf8);
}

bool plat_flush_stdout() {
  std::lock_guard<std::mutex> lock(g_stdout_mutex);
  if (std::fflush(stdout) != 0) g_stdout_failed = true;
  return !g_stdout_failed;
}

void plat_wait_if_own_console() {}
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
  // Only a link as the last component has to be followed; any other path
  // stays as the user gave it, so that messages name it so.
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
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

// ------------------------------------------------------- allowed CPUs

#include <thread>

#ifdef _WIN32

unsigned plat_allowed_cpu_count() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

#else

#include <cstdlib>
#include <fstream>
#include <sstream>
#ifdef __linux__
#include <sched.h>
#endif

namespace {

#ifdef __linux__

// The CPUs in the affinity mask, 0 when the host does not tell.
unsigned affinity_cpu_count() {
  // The mask grows with the CPUs the kernel knows of; a set too small for
  // it fails with EINVAL.
  for (size_t cpus = 1024; cpus <= (size_t{1} << 20); cpus *= 4) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int result = sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return static_cast<unsigned>(count);
    if (errno != EINVAL) return 0;
  }
  return 0;
}

// CPUs' worth of a quota of `quota` in every `period` (both in
// microseconds), rounded up; 0 for none or a value that makes no sense.
unsigned quota_cpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

// The tightest quota in the cgroup at `dir` and the ones above it, up to
// `root`; 0 for none. cgroup v2 writes "max 100000" or "QUOTA PERIOD" to
// cpu.max; v1 writes its two figures to files of their own, -1 for none.
unsigned cgroup_quota(std::string root, std::string dir, bool v2) {
  unsigned least = 0;
  for (;;) {
    const std::string at = root + dir;
    unsigned cpus = 0;
    if (v2) {
      std::ifstream file(at + "/cpu.max");
      std::string quota;
      long long period = 0;
      if (file >> quota >> period && quota != "max") cpus = quota_cpus(std::atoll(quota.c_str()), period);
    } else {
      std::ifstream quota_file(at + "/cpu.cfs_quota_us");
      std::ifstream period_file(at + "/cpu.cfs_period_us");
      long long quota = 0;
      long long period = 0;
      if (quota_file >> quota && period_file >> period) cpus = quota_cpus(quota, period);
    }
    if (cpus != 0 && (least == 0 || cpus < least)) least = cpus;
    if (dir.empty() || dir == "/") return least;
    const size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
  }
}

// The CPU quota of this process's cgroup, 0 for none. /proc/self/cgroup
// names it ("0::/path" for v2, "N:cpu,cpuacct:/path" for v1); inside a
// container the mount may show that cgroup at its root instead, which the
// walk up to the root covers.
unsigned cpu_quota_count() {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line;
  unsigned least = 0;
  while (std::getline(cgroups, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    unsigned cpus = 0;
    if (line.compare(0, 3, "0::") == 0) {
      cpus = cgroup_quota("/sys/fs/cgroup", path, true);
    } else {
      std::stringstream names(controllers);
      for (std::string name; std::getline(names, name, ',');) {
        if (name == "cpu") {
          cpus = cgroup_quota("/sys/fs/cgroup/" + controllers, path, false);
          if (cpus == 0) cpus = cgroup_quota("/sys/fs/cgroup/cpu", path, false);
        }
      }
    }
    if (cpus != 0 && (least == 0 || cpus < least)) least = cpus;
  }
  return least;
}

#endif

}  // namespace

unsigned plat_allowed_cpu_count() {
  unsigned count = 0;
#ifdef __linux__
  count = affinity_cpu_count();
  const unsigned quota = cpu_quota_count();
  if (quota != 0 && (count == 0 || quota < count)) count = quota;
#endif
  if (count == 0) count = std::thread::hardware_concurrency();
  return std::max(count, 1u);
}

#endif
