// The file-system and console calls of platform.h on POSIX hosts.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/fault_point.h"
#include "common/platform.h"
#include "common/platform_host.h"

namespace {

bool names_regular_file_or_nothing(const char* path) {
  struct stat st;
  return stat(path, &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

}  // namespace

FILE* plat_open(const char* path, const char* mode) {
  if (fault_point(__func__)) return nullptr;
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
  if (fault_point_read(__func__) != FaultRead::Normal) return 0;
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
  if (fault_point(__func__)) return -1;
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return st.st_size;
}

bool plat_is_directory(const char* path) {
  if (fault_point(__func__)) return false;
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool plat_path_exists(const char* path) {
  if (fault_point(__func__)) return false;
  struct stat st;
  return lstat(path, &st) == 0;
}

bool plat_is_regular_file(const char* path) {
  if (fault_point(__func__)) return false;
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool plat_is_special_file(const char* path) {
  if (fault_point(__func__)) return false;
  struct stat st;
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool plat_dir_readable(const char* path) {
  if (fault_point(__func__)) return false;
  return access(path, R_OK | X_OK) == 0;
}

bool plat_dir_writable(const char* path) {
  if (fault_point(__func__)) return false;
  return access(path, W_OK | X_OK) == 0;
}

DirListing plat_list_names(const char* path, std::vector<std::string>& names) {
  if (fault_point(__func__)) {
    names.clear();
    return DirListing::Unlisted;
  }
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

std::string plat_spelled_on_disk(const std::string& path) { return path; }

bool plat_same_file(const char* a, const char* b) {
  if (fault_point(__func__)) return false;
  struct stat sa;
  struct stat sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool plat_make_dir(const char* path) {
  if (fault_point(__func__)) return false;
  return mkdir(path, 0777) == 0 || plat_is_directory(path);
}

bool plat_remove_file(const char* path) {
  if (fault_point(__func__)) return false;
  return std::remove(path) == 0;
}

HostPath plat_host_path(const std::string& path) { return {path, {}, true}; }

bool plat_exists_at(const HostPath& path) { return plat_path_exists(path.path.c_str()); }

bool plat_remove_at(const HostPath& path) { return plat_remove_file(path.path.c_str()); }

bool plat_move_new_at(const HostPath& from, const HostPath& to, bool& exists) {
  return plat_move_new(from.path.c_str(), to.path.c_str(), exists);
}

bool plat_name_file_at(FILE* f, const HostPath& path, bool& exists) {
  return plat_name_file(f, path.path.c_str(), exists);
}

bool plat_replace_file(const char* from, const char* to) {
  if (fault_point(__func__)) return false;
  return std::rename(from, to) == 0;
}

bool plat_move_new(const char* from, const char* to, bool& exists) {
  if (fault_point(__func__)) {
    exists = false;
    return false;
  }
  exists = false;
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    exists = errno == EEXIST;
    return false;
  }
#endif
  // Where the file system cannot rename so: a second link, which fails on
  // anything of that name, and then the first goes.
  if (link(from, to) != 0) {
    exists = errno == EEXIST;
    return false;
  }
  if (unlink(from) == 0) return true;
  unlink(to);
  return false;
}

bool plat_sync(FILE* f) {
  if (fault_point(__func__)) return false;
  if (std::fflush(f) != 0) return false;
  return fsync(fileno(f)) == 0;
}

FileClaim plat_claim_file(FILE* f) {
  // flock, not fcntl: it needs no write access, and it belongs to this open
  // of the file, so that closing another descriptor of it keeps the claim.
  if (flock(fileno(f), LOCK_EX | LOCK_NB) == 0) return FileClaim::Taken;
  return errno == EWOULDBLOCK ? FileClaim::Busy : FileClaim::Unsupported;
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

bool plat_stdout_is_terminal() { return isatty(fileno(stdout)) == 1; }

void plat_wait_if_own_console() {}
FILE* plat_create_new(const char* path, bool& exists) {
  if (fault_point(__func__)) {
    exists = false;
    return nullptr;
  }
  // "x" is O_EXCL: it fails on anything of that name, a dangling link
  // included, and never follows one; "e" keeps it from child processes.
  FILE* f = std::fopen(path, "wbxe");
  exists = !f && errno == EEXIST;
  return f;
}

FILE* plat_create_unnamed(const char* dir, const std::function<std::string()>&) {
  if (fault_point(__func__)) return nullptr;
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
  if (fault_point(__func__)) {
    exists = false;
    return false;
  }
  exists = false;
  if (std::fflush(f) != 0) return false;
  // The file's own entry in /proc names it without the privilege that a
  // link by descriptor alone would need. Formed without allocating: a
  // commit of several outputs must not stop between two for want of memory.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(f));
  if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return true;
  exists = errno == EEXIST;
  return false;
}

std::string plat_resolve_links(const char* path) {
  if (fault_point(__func__)) return path;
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
  if (fault_point(__func__)) return false;
  struct stat st;
  return stat(from, &st) == 0 && fchmod(fileno(to), st.st_mode & 07777) == 0;
}

bool plat_file_id(const char* path, PlatFileId& id) {
  if (fault_point(__func__)) return false;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.directory = S_ISDIR(st.st_mode);
  return true;
}

bool plat_same_entry(const char* a, const char* b) {
  return host_last_component(a) == host_last_component(b) &&
         plat_same_file(host_directory_of(a).c_str(), host_directory_of(b).c_str());
}

uint64_t plat_process_id() {
  static const uint64_t id = static_cast<uint64_t>(getpid());
  return id;
}

void plat_ignore_sigpipe() {
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit (ulimit -f) then fails like one on a
  // full disk, and the run reports it and cleans up.
  std::signal(SIGXFSZ, SIG_IGN);
}

#endif
