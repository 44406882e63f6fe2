// The resource files the container modes exchange with the user: their
// names, the extension a resource's first bytes give it, the lookup of a
// replacement and its loading, and the writing of an extracted resource.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/dir_snapshot.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "common/paths.h"
#include "stored/stored.h"

// Where a container's resource files lie and how they are named.
struct ResourceNames {
  std::string container;  // the container's path, for messages
  std::string dir;        // its base name: sub/x for sub/x.mglk
  std::string prefix;     // the last component of dir: x, so that names stay sub/x/x_00.dat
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
  Failure failure;  // a candidate that is there and did not open
};

// Opens the candidate name, of those in kReplacementExtensions order, that
// is there and is no directory; one that is there and does not open, or a
// second one that is there, is the failure (open_first_of). Only names that
// `dir`, the listing of names.dir, may hold are tried. Prints nothing.
Replacement find_replacement(const ResourceNames& names, const DirSnapshot& dir, int number,
                             std::optional<int> piece);

// What a rebuild takes for an entry or a piece: nothing (the old bytes
// stay), or the replacement `name` with its new bytes or its failure.
struct TakenReplacement {
  std::string name;  // empty: no replacement
  LoadedReplacement loaded;
};

// How a container's replacement may grow: below 2 GiB, as the container.
ReplacementLimit container_replacement_limit(const std::string& name);
