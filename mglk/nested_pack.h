// Nested packs (entries that are small packs of SLZ pieces) and the resource
// files the container modes exchange with the user.
//
// Nested pack: u32 piece_count c, c x (u32 offset, u32 length) from the
// pack's first byte, then the pieces. The written layout puts piece 0 right
// behind the table and pads every piece with zeros to a multiple of 4.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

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

// A replacement file read whole.
struct ReplacementContent {
  bool found = false;
  std::string name;
  std::vector<uint8_t> content;
};

// Looks up the replacement for an entry or piece; when there is one, prints
// "\n+ name", reads it whole and closes it. False, with the failure printed,
// when it cannot be read.
bool read_replacement(const ResourceNames& names, int number, std::optional<int> piece,
                      ReplacementContent& replacement);

// The new stored bytes for a replacement: memory only, so that it can run
// apart from the reading and writing. False, with the failure printed, when
// the content is too large for a container.
bool encode_replacement(const ReplacementContent& replacement, const StoredForm& form,
                        std::vector<uint8_t>& stored);

// Prints "\nname", creates the file and writes `data`. A file that could not
// be written whole is removed, so that a later rebuild cannot take it for an
// edited resource. False, with the failure printed, on any failure.
bool write_resource_file(const std::string& name, std::span<const uint8_t> data);

enum class ExtractStatus {
  Ok,
  Damaged,  // a damaged piece was reported and left out; the others were written
  Failed,   // a file could not be written, or the pack's table does not fit it
};

// Writes one file per piece: a piece whose SLZ header and body lie inside
// the pack is decoded; any other piece is written as its stored bytes (its
// table range, cut at the end of the pack) under "dat".
ExtractStatus extract_nested_pack(std::span<const uint8_t> pack, const ResourceNames& names,
                                  int number);

// A new pack in the written layout: every piece with a replacement file takes
// it, encoded like the old piece (a piece that is no SLZ stream takes it
// unchanged); every other piece is carried over as its stored bytes. False,
// with the failure printed, when a replacement cannot be read or the pack
// would not fit a container.
bool rebuild_nested_pack(std::span<const uint8_t> pack, const ResourceNames& names, int number,
                         std::vector<uint8_t>& new_pack);
