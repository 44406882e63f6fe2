// The file-system calls of platform.h on Windows, through the wide (UTF-16)
// API.
#ifdef _WIN32

#define SLZPACK_WINDOWS_API
#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "common/fault_point.h"
#include "common/platform.h"
#include "common/platform_host.h"
#include "common/portable.h"
#include "common/utf16.h"

namespace {

// The ANSI file calls stop at MAX_PATH characters (CreateDirectory even at
// 248). The wide calls take any length once a path is absolute and begins
// with "\\?\", so a long path is handed over in that form; a short one goes
// as it is, under every rule of ordinary Windows paths.
constexpr size_t kShortPathLimit = 248;

bool is_ascii(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

}  // namespace

std::wstring widen(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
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

// A handle only to look at a file or directory: no access asked and every
// sharing mode allowed, so that it never stands in anyone's way; backup
// semantics lets a directory open too.
HANDLE open_to_look(const char* path) {
  return CreateFileW(host_path(path).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

namespace {

// A stream for reading or writing over a handle CreateFileW gave, which
// then belongs to the stream; null (and the handle closed) when the
// runtime refuses.
FILE* stream_of(HANDLE file, bool writing) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file),
                                 _O_BINARY | (writing ? _O_WRONLY : _O_RDONLY));
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  FILE* f = _fdopen(fd, writing ? "wb" : "rb");
  if (!f) _close(fd);
  return f;
}

// A stream for reading that shares every access: _wfopen leaves out
// FILE_SHARE_DELETE, so it could not open a file that another run has just
// named but still holds (with DELETE access, for its disposition), and it
// would keep another run from replacing the file while it is read.
FILE* read_stream_of(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return stream_of(file, false);
}

}  // namespace

FILE* plat_open(const char* path, const char* mode) {
  if (fault_point(__func__)) return nullptr;
  if (plat_is_directory(path)) return nullptr;
  // The callers' "rb" and "wb" keep the stream untranslated: no CR LF
  // folding and no end of file at a 0x1A byte.
  FILE* f = std::string_view(mode) == "rb" ? read_stream_of(host_path(path))
                                           : _wfopen(host_path(path).c_str(), widen(mode).c_str());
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
  if (fault_point_read(__func__) != FaultRead::Normal) return 0;
  if (position > static_cast<uint64_t>(INT64_MAX)) return 0;
  HANDLE stream = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (stream == INVALID_HANDLE_VALUE) return 0;
  // A handle of its own, with its own file pointer: a read at a given
  // offset through the stream's handle would move the pointer the stream
  // counts on, and threads would move it under each other.
  HANDLE file =
      ReOpenFile(stream, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (file == INVALID_HANDLE_VALUE) return 0;
  size_t done = 0;
  while (done < count) {
    const uint64_t at = position + done;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(count - done, size_t{1} << 30));
    DWORD got = 0;
    if (!ReadFile(file, static_cast<uint8_t*>(data) + done, wanted, &got, &where) || got == 0)
      break;
    done += got;
  }
  CloseHandle(file);
  return done;
}

int64_t plat_file_length(FILE* f) {
  if (fault_point(__func__)) return -1;
  return _filelengthi64(_fileno(f));
}

bool plat_is_directory(const char* path) {
  if (fault_point(__func__)) return false;
  DWORD attributes = GetFileAttributesW(host_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// True when the directory lists `path`'s last component, whether or not
// the name can be opened or examined (a FIFO or a device under Wine, a
// file the system keeps to itself): as POSIX lstat, it only asks whether
// the name is there.
bool listed_in_directory(const HostPath& path) {
  if (!path.listed) return false;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path.wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

bool listed_in_directory(const char* path) { return listed_in_directory(plat_host_path(path)); }

// Whether the folder that `path` lies in lists its names.
bool parent_lists(const char* path) {
  std::wstring pattern = host_path(path);
  // After the last separator, else after a drive's colon ("C:DATA"), else
  // the whole name: the current folder's.
  size_t name = pattern.find_last_of(L"\\/:");
  name = name == std::wstring::npos ? 0 : name + 1;
  pattern.replace(name, std::wstring::npos, L"*");
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

HostPath plat_host_path(const std::string& path) {
  const std::string name = host_last_component(path);
  // A wildcard would make the lookup find some other name.
  return {path, host_path(path.c_str()),
          !name.empty() && name.find_first_of("*?") == std::string::npos};
}

bool plat_exists_at(const HostPath& path) {
  if (fault_point("plat_path_exists")) return false;
  return GetFileAttributesW(path.wide.c_str()) != INVALID_FILE_ATTRIBUTES ||
         listed_in_directory(path);
}

bool plat_path_exists(const char* path) { return plat_exists_at(plat_host_path(path)); }

bool plat_is_special_file(const char* path) {
  if (fault_point(__func__)) return false;
  HANDLE file = open_to_look(path);
  if (file == INVALID_HANDLE_VALUE) {
    // Listed, yet neither a file nor a folder the system can describe:
    // something that holds no file's data (Wine shows a FIFO so). The
    // listing is asked first: a file that another run names meanwhile
    // then has its attributes, instead of being listed after the look
    // for them failed.
    return listed_in_directory(path) &&
           GetFileAttributesW(host_path(path).c_str()) == INVALID_FILE_ATTRIBUTES;
  }
  const bool special = GetFileType(file) != FILE_TYPE_DISK;
  CloseHandle(file);
  return special;
}

namespace {

// Whether the directory opens with the right `access`, which its access
// list decides.
bool dir_opens_for(const char* path, DWORD access) {
  if (fault_point(__func__)) return false;
  HANDLE dir = CreateFileW(host_path(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  CloseHandle(dir);
  return true;
}

}  // namespace

bool plat_dir_readable(const char* path) { return dir_opens_for(path, FILE_LIST_DIRECTORY); }

// The right to add a file, asked of the directory's own access list.
bool plat_dir_writable(const char* path) { return dir_opens_for(path, FILE_ADD_FILE); }

bool plat_is_regular_file(const char* path) {
  if (fault_point(__func__)) return false;
  // Opened to look, as plat_same_file does: only the handle tells a disk
  // file from a device.
  HANDLE file = open_to_look(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(file, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  return regular;
}

DirListing plat_list_names(const char* path, std::vector<std::string>& names) {
  if (fault_point(__func__)) {
    names.clear();
    return DirListing::Unlisted;
  }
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
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
        error == ERROR_DIRECTORY) {
      return DirListing::Missing;
    }
    // Hosts differ in the error a file in the directory's place gives (Wine
    // has its own): asked directly, it is no directory all the same. Nor is
    // a name without attributes that its folder lists (a FIFO under Wine)
    // or that is not there in a folder that lists (a link to nothing,
    // which Wine hides); only a folder that cannot be listed leaves it open.
    // A name that is refused to this user may still be a folder.
    const DWORD attributes = GetFileAttributesW(host_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD refused = GetLastError();
      if (refused == ERROR_ACCESS_DENIED || refused == ERROR_SHARING_VIOLATION) {
        return DirListing::Unlisted;
      }
      return listed_in_directory(path) || parent_lists(path) ? DirListing::Missing
                                                             : DirListing::Unlisted;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? DirListing::Missing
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
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), length, upper.data(),
                    length, nullptr, nullptr, 0) != length) {
    return std::string();
  }
  return narrow(upper);
}

std::string plat_spelled_on_disk(const std::string& path) {
  const std::string name = host_last_component(path);
  if (name.empty() || name.find_first_of("*?") != std::string::npos) return path;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(host_path(path.c_str()).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return path;
  FindClose(search);
  const std::string listed = narrow(found.cFileName);
  // Only another case of the same name, never a short (8.3) alias.
  if (plat_name_key(listed) != plat_name_key(name)) return path;
  return path.substr(0, path.size() - name.size()) + listed;
}

bool plat_same_file(const char* a, const char* b) {
  if (fault_point(__func__)) return false;
  BY_HANDLE_FILE_INFORMATION info[2];
  const char* paths[2] = {a, b};
  for (int k = 0; k < 2; ++k) {
    HANDLE file = open_to_look(paths[k]);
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
  if (fault_point(__func__)) return false;
  return _wmkdir(host_path(path).c_str()) == 0 || plat_is_directory(path);
}

bool plat_remove_at(const HostPath& path) {
  if (fault_point("plat_remove_file")) return false;
  return _wremove(path.wide.c_str()) == 0;
}

bool plat_remove_file(const char* path) { return plat_remove_at(plat_host_path(path)); }

namespace {

// The paths (as host_path gives them) whose replacement is to keep the
// replaced file's attributes and security, which plat_copy_permissions
// asks for and plat_replace_file carries out.
std::mutex g_keep_mutex;
std::vector<std::wstring> g_keep_on_replace;

bool take_keep_request(const std::wstring& to) {
  std::lock_guard<std::mutex> lock(g_keep_mutex);
  const auto found = std::find(g_keep_on_replace.begin(), g_keep_on_replace.end(), to);
  if (found == g_keep_on_replace.end()) return false;
  g_keep_on_replace.erase(found);
  return true;
}

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// A file's security descriptor, as much of it as the handle may read;
// empty when it has none (a file system without them) or it cannot be read.
std::vector<uint8_t> security_of(HANDLE file, SECURITY_INFORMATION parts) {
  std::vector<uint8_t> sd(256);
  DWORD needed = 0;
  while (!GetKernelObjectSecurity(file, parts, sd.data(), static_cast<DWORD>(sd.size()), &needed)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= sd.size()) return {};
    sd.resize(needed);
  }
  return sd;
}

// The DACL of a descriptor as bytes, with whether it is protected from
// inheritance: two files with equal ones grant the same access.
std::vector<uint8_t> dacl_bytes(std::vector<uint8_t>& sd) {
  if (sd.empty()) return {};
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) ||
      !GetSecurityDescriptorControl(sd.data(), &control, &revision)) {
    return {};
  }
  std::vector<uint8_t> out = {static_cast<uint8_t>(present), (control & SE_DACL_PROTECTED) != 0};
  if (present && dacl) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(dacl);
    out.insert(out.end(), bytes, bytes + dacl->AclSize);
  }
  return out;
}

bool same_sid(PSID a, PSID b) { return a && b && EqualSid(a, b); }

// Gives `temp` the DACL of `old` unless it has an equal one already: a
// file made beside the old one usually inherits the same, and leaving it
// spares a round trip through hosts that map access lists onto mode bits
// (Wine would turn 644 into 775). The owner and group follow where the
// process may set them; a refusal there leaves the access as it is, which
// the DACL decides, and is not a failure. False when the DACL could not be
// set.
bool copy_security(HANDLE old_file, HANDLE temp) {
  constexpr SECURITY_INFORMATION kParts =
      DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
  std::vector<uint8_t> old_sd = security_of(old_file, kParts);
  if (old_sd.empty()) return true;  // nothing to keep
  std::vector<uint8_t> temp_sd = security_of(temp, kParts);
  if (temp_sd.empty() || dacl_bytes(old_sd) != dacl_bytes(temp_sd)) {
    if (!SetKernelObjectSecurity(temp, DACL_SECURITY_INFORMATION, old_sd.data())) return false;
  }
  if (temp_sd.empty()) return true;
  PSID old_owner = nullptr, temp_owner = nullptr, old_group = nullptr, temp_group = nullptr;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(old_sd.data(), &old_owner, &defaulted);
  GetSecurityDescriptorOwner(temp_sd.data(), &temp_owner, &defaulted);
  GetSecurityDescriptorGroup(old_sd.data(), &old_group, &defaulted);
  GetSecurityDescriptorGroup(temp_sd.data(), &temp_group, &defaulted);
  if (old_owner && !same_sid(old_owner, temp_owner)) {
    SetKernelObjectSecurity(temp, OWNER_SECURITY_INFORMATION, old_sd.data());
  }
  if (old_group && !same_sid(old_group, temp_group)) {
    SetKernelObjectSecurity(temp, GROUP_SECURITY_INFORMATION, old_sd.data());
  }
  return true;
}

bool set_attributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic = {};  // times left as they are
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Moves the complete file `from` over `to`, having given it `to`'s
// attributes and security first, so that the file in `to`'s place has them
// from its first moment. A read-only `to` is replaced too, as a rename over
// it is on POSIX: its attribute is cleared for the move and put back if the
// move fails. On any failure `to` is as it was and `from` is back to plain
// attributes and its own DACL, for the caller to remove.
bool replace_keeping(const std::wstring& from, const std::wstring& to) {
  const DWORD kept = GetFileAttributesW(to.c_str());
  if (kept == INVALID_FILE_ATTRIBUTES) {
    // Nothing to keep from a file that is gone.
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The rights are granted when the handle opens: a DACL that the copy
  // gives the file cannot lock this handle out of undoing it.
  HANDLE temp = CreateFileW(
      from.c_str(),
      READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
      kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (temp == INVALID_HANDLE_VALUE) return false;
  HANDLE old_file = CreateFileW(to.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::vector<uint8_t> own_dacl = security_of(temp, DACL_SECURITY_INFORMATION);
  const bool secured = old_file != INVALID_HANDLE_VALUE && copy_security(old_file, temp);
  if (old_file != INVALID_HANDLE_VALUE) CloseHandle(old_file);
  const bool read_only = (kept & FILE_ATTRIBUTE_READONLY) != 0;
  // No attributes at all would leave them as they are.
  const DWORD writable = (kept & ~FILE_ATTRIBUTE_READONLY) != 0 ? kept & ~FILE_ATTRIBUTE_READONLY
                                                                : FILE_ATTRIBUTE_NORMAL;
  bool moved = false;
  if (secured && set_attributes(temp, kept & kKeptAttributes) &&
      (!read_only || SetFileAttributesW(to.c_str(), writable))) {
    moved =
        MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!moved && read_only) SetFileAttributesW(to.c_str(), kept);
  }
  if (!moved) {
    set_attributes(temp, 0);
    if (!own_dacl.empty())
      SetKernelObjectSecurity(temp, DACL_SECURITY_INFORMATION, own_dacl.data());
  }
  CloseHandle(temp);
  return moved;
}

}  // namespace

bool plat_replace_file(const char* from, const char* to) {
  if (fault_point(__func__)) return false;
  const std::wstring target = host_path(to);
  if (take_keep_request(target)) return replace_keeping(host_path(from), target);
  // rename() fails on Windows when the target exists; MoveFileEx replaces
  // it and does not return before the move is on disk.
  return MoveFileExW(host_path(from).c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool plat_move_new(const char* from, const char* to, bool& exists) {
  return plat_move_new_at(plat_host_path(from), plat_host_path(to), exists);
}

bool plat_move_new_at(const HostPath& from, const HostPath& to, bool& exists) {
  if (fault_point("plat_move_new")) {
    exists = false;
    return false;
  }
  // Without MOVEFILE_REPLACE_EXISTING, MoveFileEx fails on anything there.
  if (MoveFileExW(from.wide.c_str(), to.wide.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
    exists = false;
    return true;
  }
  const DWORD error = GetLastError();
  exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  return false;
}

bool plat_sync(FILE* f) {
  if (fault_point(__func__)) return false;
  if (std::fflush(f) != 0) return false;
  return _commit(_fileno(f)) == 0;
}

FileClaim plat_claim_file(FILE* f) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  // A byte no file reaches, so that the lock stands in no reader's way.
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return FileClaim::Taken;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? FileClaim::Busy : FileClaim::Unsupported;
}

FILE* plat_create_new(const char* path, bool& exists) {
  exists = false;
  if (fault_point(__func__)) return nullptr;
  // CREATE_NEW fails on anything of that name, a link included.
  HANDLE file = CreateFileW(host_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return nullptr;
  }
  return stream_of(file, true);
}

namespace {

bool set_delete_on_close(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// The temporary names of the files plat_create_unnamed made, by stream,
// for plat_name_file. A stream closed unnamed leaves its entry until the
// address is handed out again.
std::mutex g_unnamed_mutex;
std::map<FILE*, std::wstring> g_unnamed_paths;

}  // namespace

FILE* plat_create_unnamed(const char*, const std::function<std::string()>& temp_name) {
  if (fault_point(__func__)) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = temp_name();
    // DELETE access for the disposition; FILE_SHARE_DELETE lets the file be
    // renamed by its path while this handle keeps it open.
    HANDLE file = CreateFileW(host_path(temp.c_str()).c_str(), GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return nullptr;
    }
    // Without the disposition a killed run would leave the file: the caller
    // makes a plain temporary file instead, which it removes itself.
    if (!set_delete_on_close(file, true)) {
      CloseHandle(file);
      DeleteFileW(host_path(temp.c_str()).c_str());
      return nullptr;
    }
    FILE* f = stream_of(file, true);
    if (!f) return nullptr;
    std::lock_guard<std::mutex> lock(g_unnamed_mutex);
    g_unnamed_paths[f] = host_path(temp.c_str());
    return f;
  }
  return nullptr;
}

bool plat_name_file(FILE* f, const char* path, bool& exists) {
  return plat_name_file_at(f, plat_host_path(path), exists);
}

bool plat_name_file_at(FILE* f, const HostPath& path, bool& exists) {
  exists = false;
  if (fault_point("plat_name_file")) return false;
  if (std::fflush(f) != 0) return false;
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  // Not copied, which could fail once the commit has begun: the entry
  // stays until this stream is named or its address handed out again,
  // neither of which can happen while it is being named.
  const std::wstring* temp = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_unnamed_mutex);
    const auto found = g_unnamed_paths.find(f);
    if (found == g_unnamed_paths.end()) return false;
    temp = &found->second;
  }
  // A file marked for deletion cannot be renamed: the mark goes first, and
  // comes back if the name cannot be given. From here until the rename a
  // kill would leave the file under its temporary name.
  if (!set_delete_on_close(file, false)) return false;
  if (MoveFileExW(temp->c_str(), path.wide.c_str(), MOVEFILE_WRITE_THROUGH)) {
    std::lock_guard<std::mutex> lock(g_unnamed_mutex);
    g_unnamed_paths.erase(f);
    return true;
  }
  const DWORD error = GetLastError();
  exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  set_delete_on_close(file, true);
  return false;
}

namespace {

// The path a handle's file is reached by once links and junctions are
// followed, "\\?\" form and all; empty when the system cannot tell.
std::wstring final_path_of(HANDLE file) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file, out.data(), static_cast<DWORD>(out.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < out.size()) {
      out.resize(length);
      return out;
    }
    out.resize(length);
  }
}

HANDLE open_wide_to_look(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool same_file_as(HANDLE file, const std::wstring& path) {
  HANDLE other = open_wide_to_look(path);
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(other, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(other);
  return same;
}

// The "\\?\" form of the handle's file found on the volume that `path` lies
// on: its name on the volume behind the volume's root. For hosts that give
// no final path past MAX_PATH characters (Wine); empty when the file lies
// elsewhere.
std::wstring path_on_volume_of(HANDLE file, const std::wstring& path) {
  std::wstring root(path.size() + 2, L'\0');
  if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return {};
  root.resize(wcslen(root.c_str()));
  if (root.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    root = L"\\\\" + root.substr(8);
  } else if (root.rfind(L"\\\\?\\", 0) == 0) {
    root = root.substr(4);
  }
  while (!root.empty() && root.back() == L'\\') root.pop_back();
  std::vector<uint8_t> info(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  auto* name = reinterpret_cast<FILE_NAME_INFO*>(info.data());
  if (!GetFileInformationByHandleEx(file, FileNameInfo, name, static_cast<DWORD>(info.size()))) {
    return {};
  }
  const std::wstring full =
      root + std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
  const std::wstring verbatim =
      full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  return same_file_as(file, verbatim) ? verbatim : std::wstring();
}

std::wstring final_path_of(const std::wstring& path) {
  HANDLE file = open_wide_to_look(path);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::wstring out = final_path_of(file);
  if (out.empty()) out = path_on_volume_of(file, path);
  CloseHandle(file);
  return out;
}

// `path` in its ordinary form ("C:\...", "\\server\...") when that is short
// and names the same file; the "\\?\" form, which host_path takes as it
// is, when it is long or has a component that the ordinary form would lose
// (a trailing dot or blank).
std::wstring ordinary_form(const std::wstring& path) {
  std::wstring plain;
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    plain = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() >= 6 && path[5] == L':') {
    plain = path.substr(4);
  } else {
    return path;
  }
  if (plain.size() >= kShortPathLimit) return path;
  for (size_t end = plain.find(L'\\'); end != std::wstring::npos;
       end = plain.find(L'\\', end + 1)) {
    if (end > 0 && (plain[end - 1] == L'.' || plain[end - 1] == L' ')) return path;
  }
  if (plain.back() == L'.' || plain.back() == L' ') return path;
  return plain;
}

// The full path of `path` with its last component dropped: the directory
// that lists it.
std::wstring full_directory_of(const std::wstring& path) {
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  wchar_t* name = nullptr;
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), &name);
  if (length == 0 || length >= needed || !name) return {};
  return full.substr(0, static_cast<size_t>(name - full.data()));
}

}  // namespace

std::string plat_resolve_links(const char* path) {
  if (fault_point(__func__)) return path;
  const std::wstring wide = host_path(path);
  const std::wstring target = final_path_of(wide);
  if (target.empty()) return path;
  // The last component is no link when the file is found under that name
  // in the (resolved) directory that lists it. Links need not show as
  // reparse points: Wine shows a Unix symbolic link as the file itself.
  const std::wstring dir = final_path_of(full_directory_of(wide));
  if (!dir.empty()) {
    const std::wstring name = widen(host_last_component(path));
    const std::wstring listed = dir.back() == L'\\' ? dir + name : dir + L"\\" + name;
    if (CompareStringOrdinal(listed.c_str(), -1, target.c_str(), -1, TRUE) == CSTR_EQUAL) {
      return path;
    }
  }
  return narrow(ordinary_form(target));
}

bool plat_copy_permissions(const char* from, FILE*) {
  if (fault_point(__func__)) return false;
  // Given when the complete file replaces `from` (plat_replace_file), not
  // now: a read-only attribute on the open file would keep it from being
  // removed after a failure, and writing could set the archive bit again.
  const std::wstring path = host_path(from);
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  std::lock_guard<std::mutex> lock(g_keep_mutex);
  g_keep_on_replace.push_back(path);
  return true;
}

bool plat_file_id(const char* path, PlatFileId& id) {
  if (fault_point(__func__)) return false;
  HANDLE file = open_to_look(path);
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
  const std::wstring na = widen(host_last_component(a).c_str());
  const std::wstring nb = widen(host_last_component(b).c_str());
  // Names are compared as the file system compares them: without case.
  return CompareStringOrdinal(na.c_str(), -1, nb.c_str(), -1, TRUE) == CSTR_EQUAL &&
         plat_same_file(host_directory_of(a).c_str(), host_directory_of(b).c_str());
}

uint64_t plat_process_id() { return GetCurrentProcessId(); }

void plat_ignore_sigpipe() {}

#endif
