// Path helpers: the names the modes derive from their inputs, the
// directories their outputs need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The path without the last extension of its file name (DATA.BIN gives
// DATA, A.B.C gives A.B), or the path followed by "_" when the file name has
// none (DATA, v1.2/DATA, ./DATA, .BIN). A name of dots before its last dot
// has none either (..., ..BIN): the base is never "." or "..".
std::string base_name_of(std::string_view path);

// Creates every directory named by a prefix of `path` that ends in front of
// a "/" or "\\" past the path's root, left to right. Failures are ignored:
// a missing directory shows up when the caller creates its file.
void make_parent_dirs(std::string_view path);

// The first of those prefixes that is not a directory, left to right; empty
// when there is none. After make_parent_dirs, the directory that could not
// be made.
std::string missing_parent_dir(std::string_view path);

// Index of the first character of the last path component: after the last
// "/" or "\\" and after the path's root; 0 when there is neither.
size_t file_name_start(std::string_view path);

inline bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// The directory a file's path names, as the path gives it: "." for a name
// without one, without its last separator unless that is the root's ("/",
// "C:\\").
std::string dir_of_file(std::string_view path);

// The separator of the paths the program forms itself (DATA/TIM2/00012.tm2,
// x/x_00.tm2), as the host spells them.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Length of the part of `path` that names no directory to be made: the
// leading "/" on POSIX hosts; on Windows a drive ("C:" or "C:\"), a share
// ("\\server\share\"), either of them behind "\\?\" or "\\.\" ("\\?\C:\",
// "\\?\UNC\server\share\"), another device behind those ("\\?\Volume{...}\")
// or a leading separator. 0 for a relative path.
size_t path_root_length(std::string_view path);
// The Windows rules of path_root_length, on every host.
size_t windows_path_root_length(std::string_view path);
