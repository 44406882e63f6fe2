// Host differences, behind a few plain functions. Only the files behind
// this header (platform_*.cpp, cpu_count.cpp, utf16.cpp) know which host
// they are built for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf16.h"

// The program's arguments, argv[0] included, as UTF-8. On Windows argv
// holds the ANSI code page, which cannot hold most names, so they are read
// again from the wide command line; elsewhere they are argv's bytes.
std::vector<std::string> plat_arguments(int argc, char** argv);

// Writes UTF-8 text to standard output: the one way out for messages. On a
// Windows console it goes through the console's wide interface, so that
// every character shows (after whatever stdio still holds, and a sequence
// split between two calls still comes out whole); otherwise the bytes go
// through stdout as they are ("\n" ending up as CR LF on Windows, as for
// printf) and are flushed at once. Any thread may call it.
void plat_write_stdout(std::string_view utf8);

// Flushes standard output. False when a write since the start failed.
bool plat_flush_stdout();

// True when standard output is a terminal or a console window, where a line
// that updates in place can be shown; false for a file, a pipe or a device.
bool plat_stdout_is_terminal();

// When the program's console window is its own (started from Explorer, by a
// double-click or with files dropped on it), waits for Enter so that the
// window stays open until its messages are read. Started from a console or a
// script, or with standard input or output redirected, it returns at once.
void plat_wait_if_own_console();

// Opens a regular file with a C stdio mode ("rb", "wb", ...). A path that
// names anything else (a directory, a FIFO, a device, a socket, also
// through a link) is refused on every host, without blocking: POSIX fopen
// would open a directory for reading and wait on a FIFO.
FILE* plat_open(const char* path, const char* mode);

// Absolute seek and current position with 64-bit offsets.
bool plat_seek(FILE* f, uint64_t position);
int64_t plat_tell(FILE* f);  // -1 on failure

// Reads up to `count` bytes at the absolute `position` straight from the
// file, past the stream's buffer and without moving its position, so that
// several threads may read one file at once. Returns the bytes read: fewer
// only at the end of the file or on a read error.
size_t plat_read_at(FILE* f, uint64_t position, void* data, size_t count);

// Length of an open file in bytes, -1 when the host cannot tell.
// Does not move the stream position.
int64_t plat_file_length(FILE* f);

bool plat_is_directory(const char* path);
// True when `path` names a regular file, directly or through links.
bool plat_is_regular_file(const char* path);
// True when `path` names, directly or through links, something that holds
// no file's data: a FIFO, a device, a socket.
bool plat_is_special_file(const char* path);
// True when the directory `path` can be listed and its files reached.
bool plat_dir_readable(const char* path);
// True when files can be created in (and renamed within) the directory
// `path`, as far as the host tells without creating one.
bool plat_dir_writable(const char* path);

bool plat_path_exists(const char* path);

enum class DirListing {
  Listed,
  Missing,   // no such directory (or not a directory): nothing below it opens
  Unlisted,  // it could not be read whole
};

// The names of the entries in directory `path` (besides "." and ".."), as
// the host's open calls take them (UTF-8 on Windows).
DirListing plat_list_names(const char* path, std::vector<std::string>& names);

// The form of a file name under which the host's file systems take two
// names for one: equal keys whenever opening one name may open the file of
// the other. Windows file systems compare names by upper-casing each UTF-16
// unit; there the key is the name upper-cased by the system's file-system
// rules. Elsewhere names are bytes, and the key is the name with ASCII case
// folded too, as case-insensitive mounts fold it. Empty when the host
// cannot tell (no name is empty).
std::string plat_name_key(std::string_view name);

// `path` with its last component as the directory spells it: a host whose
// names match in any case (Windows) opens "DATA_FILES/00000.tm2" for
// 00000.TM2, and a message should name the file the user sees. `path`
// itself where names are bytes or the entry cannot be listed.
std::string plat_spelled_on_disk(const std::string& path);

// True when both paths name one existing file, however they are spelled and
// through any links. False when either does not exist.
bool plat_same_file(const char* a, const char* b);

// Creates one directory level. True when it was created or already exists
// as a directory.
bool plat_make_dir(const char* path);

bool plat_remove_file(const char* path);

// A path in the form the host's file calls take, made before a run of
// steps that must not allocate (pack's commit and its undoing, the removal
// of an unfinished output): an allocation failing in there would leave a
// file behind. The *_at calls below do what the calls of a plain path do,
// and allocate nothing.
struct HostPath {
  std::string path;     // as given
  std::wstring wide;    // Windows: the wide calls' form of it
  bool listed = false;  // Windows: its last component can be looked up in its directory
};
HostPath plat_host_path(const std::string& path);
bool plat_exists_at(const HostPath& path);
bool plat_remove_at(const HostPath& path);
bool plat_move_new_at(const HostPath& from, const HostPath& to, bool& exists);
bool plat_name_file_at(FILE* f, const HostPath& path, bool& exists);

// Puts `from` in the place of `to` in one step, overwriting `to` if it
// exists. Both must be on one file system (same directory is safest).
// After plat_copy_permissions for `to`, the file keeps `to`'s permissions
// as that says; on a failure `to` is left as it was.
bool plat_replace_file(const char* from, const char* to);

// Renames `from` to `to` only when nothing of that name exists, in one
// step: never over a file or a link someone put there (`exists` tells when
// that was why it failed). Both must be on one file system.
bool plat_move_new(const char* from, const char* to, bool& exists);

// Flushes the stream and asks the host to put its data on disk.
bool plat_sync(FILE* f);

// Creates `path` for writing ("wb") only when nothing of that name exists:
// never an existing file, nor a link, dangling or not, so that it can never
// open, truncate or follow what someone else put there. Null when it
// cannot; `exists` then tells whether something of that name was in the way.
FILE* plat_create_new(const char* path, bool& exists);

// A new file with no name yet in the directory `dir`, opened for writing,
// so that a run that ends before plat_name_file leaves nothing behind, not
// even when it is killed. Windows has no such files: there the file is
// created under a name `temp_name` gives (called again while the name is
// taken) and marked for deletion, which the system carries out when the
// file is closed or the process ends unless plat_name_file names it first.
// Null where the host or its file system can do neither.
FILE* plat_create_unnamed(const char* dir, const std::function<std::string()>& temp_name);

// Gives the file plat_create_unnamed made the name `path`, which must not
// exist yet (`exists` tells when that was why it failed). The file stays
// open for the caller to close.
bool plat_name_file(FILE* f, const char* path, bool& exists);

// The path of the file `path` names once the symbolic links (on Windows
// also junctions) on the way are followed, so that a file can be replaced
// and its link kept; `path` itself when its last component is no link or
// it cannot be resolved. On Windows the result is in the ordinary form
// when it is short, else in the "\\?\" form.
std::string plat_resolve_links(const char* path);

// Makes the file open as `to`, which is to replace the file `from`, keep
// `from`'s permissions. POSIX: its permission bits, given at once. Windows:
// its read-only, hidden, system and archive attributes and its DACL (owner
// and group where the process may set them), given when plat_replace_file
// puts the complete file in `from`'s place; a read-only `from` is replaced
// then too, as a rename over it is on POSIX. False when they could not be
// read or set.
bool plat_copy_permissions(const char* from, FILE* to);

// A claim on an open file that two runs of the program see: it lasts until
// the file is closed or the process ends, however it ends, and it keeps no
// one from reading the file (on Windows it covers one byte far past any
// end). Busy when another open of the file holds one; Unsupported where the
// host or the file system has no such claims, which the caller may go on
// without.
enum class FileClaim { Taken, Busy, Unsupported };
FileClaim plat_claim_file(FILE* f);

// Identity of an existing file, the same for every path and link to it.
struct PlatFileId {
  uint64_t device = 0;
  uint64_t index = 0;
  bool directory = false;
};
bool plat_file_id(const char* path, PlatFileId& id);
inline bool operator==(const PlatFileId& a, const PlatFileId& b) {
  return a.device == b.device && a.index == b.index;
}

// True when both paths name one entry of one directory, whether or not it
// exists: renaming a file to each would leave only the second.
bool plat_same_entry(const char* a, const char* b);

// A number that tells this process from the others running now, for the
// names of temporary files.
uint64_t plat_process_id();

// A closed pipe on standard output must not end the run in the middle of
// writing a file: writes to it fail instead, and the run goes on. The same
// for a write past the host's file-size limit, which fails as on a full
// disk.
void plat_ignore_sigpipe();

// Sets the runtime locale to "Russian" where the host knows that name;
// a failure changes nothing.
void plat_set_locale();

// How many CPUs this process may run on: its affinity mask (on Windows the
// mask of the processor group it runs in), lowered to a CPU quota where the
// host sets one (a Linux cgroup's cpu.max or CFS quota, rounded up). The
// default thread count of every mode; at least 1.
unsigned plat_allowed_cpu_count();
