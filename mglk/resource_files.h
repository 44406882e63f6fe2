// The resource files the container modes exchange with the user: their
// names, the extension a resource's first bytes give it, the lookup of a
// replacement and its loading, and the writing of an extracted resource.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/paths.h"

// Where a container's resource files lie and how they are named.
struct ResourceNames {
  std::string container;  // the container's path, for messages
  std::string dir;        // its base name: sub/x for sub/x.mglk
  std::string prefix;     // the last component of dir: x, so that names stay sub/x/x_00.dat
  // What dir held when a rebuild began, so that the search for replacement
  // files opens only names that are there (unknown: every name is tried).
  DirectoryNames present{};
};

ResourceNames resource_names_of(const std::string& container_path);

// "dir/prefix_NN.ext" for a whole entry, "dir/prefix_NN_KK.ext" for piece
// KK; numbers have two digits at least and are never cut.
std::string resource_file_name(const ResourceNames& names, int number, std::optional<int> piece,
                               std::string_view extension);

// The extension for a resource from its first bytes; "dat" when no magic
// matches. A test needs all the bytes it compares, so short data fails it.
std::string_view resource_extension(std::span<const uint8_t> data);

// The most first bytes resource_extension looks at.
constexpr size_t kResourceMagicMax = 8;

// The order in which the rebuild tries extensions; not the order of the
// content tests.
constexpr std::array<std::string_view, 10> kReplacementExtensions = {
    "rsce", "dat", "effe", "tm2", "anp", "xgm", "xgs", "xgg", "org", "tmas"};

struct Replacement {
  FilePtr file;  // null when no candidate opened
  std::string name;
};

// Opens the first candidate name, in kReplacementExtensions order, that opens
// for reading; a directory of that name never does. Prints nothing.
Replacement find_replacement(const ResourceNames& names, int number, std::optional<int> piece);

// How an entry or a piece stores its content.
struct StoredForm {
  bool stream = false;  // an SLZ stream; else the bytes as they are
  bool magic = false;   // the stream has "SLZ" in front of its header
  uint8_t type = 0;     // the stream's SLZ type
};

// What became of a replacement that was found.
enum class ReplacementStatus { Ok, CantOpen, CantRead, TooLarge, CantEncode };

// Prints the failure of the replacement `name` (nothing for Ok).
void report_replacement_failure(ReplacementStatus status, const std::string& name);

// Reads the replacement `file` (named `name`) whole and makes its new stored
// bytes: encoded like the old entry or piece, or unchanged when that was no
// stream. Memory and this one file only, and prints nothing, so that it can
// run on any thread; the encoder may use `threads` threads of its own.
ReplacementStatus load_replacement(FILE* file, const StoredForm& form, std::vector<uint8_t>& stored,
                                   unsigned threads = 1);

// What a rebuild takes for an entry or a piece.
enum class TakeStatus {
  None,      // no replacement: the old bytes stay
  Replaced,  // `stored` holds the new bytes
  Failed,    // the failure is printed
};

// Looks up the replacement for an entry or piece now; when there is one,
// prints "\n+ name", loads it and prints a failure.
TakeStatus take_replacement_now(const ResourceNames& names, int number, std::optional<int> piece,
                                const StoredForm& form, std::vector<uint8_t>& stored);

// Prints "\nname", creates the file and writes `data`. A file that could not
// be written whole is removed, so that a later rebuild cannot take it for an
// edited resource. False, with the failure printed, on any failure.
bool write_resource_file(const std::string& name, std::span<const uint8_t> data);
