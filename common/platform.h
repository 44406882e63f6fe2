// Host differences, behind a few plain functions. This is the only file
// pair that knows which host it is built for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// The current directory as an absolute path, empty when the host cannot
// tell.
std::string plat_current_dir();
bool plat_path_exists(const char* path);

enum class DirListing {
  Listed,
  Missing,   // no such directory (or not a directory): nothing below it opens
  Unlisted,  // it could not be read whole, or holds a name that is not ASCII
};

// The names of the entries in directory `path` (besides "." and ".."),
// when every one of them is plain ASCII: how a case-insensitive file system
// folds other names is the host's own affair.
DirListing plat_list_ascii_names(const char* path, std::vector<std::string>& names);

// True when both paths name one existing file, however they are spelled and
// through any links. False when either does not exist.
bool plat_same_file(const char* a, const char* b);

// Creates one directory level. True when it was created or already exists
// as a directory.
bool plat_make_dir(const char* path);

bool plat_remove_file(const char* path);

// Puts `from` in the place of `to` in one step, overwriting `to` if it
// exists. Both must be on one file system (same directory is safest).
bool plat_replace_file(const char* from, const char* to);

// Flushes the stream and asks the host to put its data on disk.
bool plat_sync(FILE* f);

// Sets the runtime locale to "Russian" where the host knows that name;
// a failure changes nothing.
void plat_set_locale();
