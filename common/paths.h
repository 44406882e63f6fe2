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
// a "/" or "\\", left to right. Failures are ignored: a missing directory
// shows up when the caller creates its file.
void make_parent_dirs(std::string_view path);

// The first of those prefixes that is not a directory, left to right; empty
// when there is none. After make_parent_dirs, the directory that could not
// be made.
std::string missing_parent_dir(std::string_view path);

// Index of the first character of the last path component (after the last
// "/" or "\\"), 0 when there is no separator.
size_t file_name_start(std::string_view path);

inline bool is_path_separator(char c) { return c == '/' || c == '\\'; }
