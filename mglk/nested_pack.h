// Nested packs (entries that are small packs of SLZ pieces) and the resource
// files the container modes exchange with the user.
//
// Nested pack: u32 piece_count c, c x (u32 offset, u32 length) from the
// pack's first byte, then the pieces. The written layout puts piece 0 right
// behind the table and pads every piece with zeros to a multiple of 4.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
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

// The replacement source of a pack's rebuild, asked once per piece in
// order.
using PieceReplacements =
    std::function<TakeStatus(int piece, const StoredForm& form, std::vector<uint8_t>& stored)>;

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

// How each piece of a pack stores its content, in piece order; nothing when
// the pack's table does not fit inside it.
std::optional<std::vector<StoredForm>> nested_piece_forms(std::span<const uint8_t> pack);

// A new pack in the written layout: every piece for which `replacements`
// gives new bytes takes them; every other piece is carried over as its
// stored bytes. False, with the failure printed, when a replacement fails or
// the pack would not fit a container.
bool rebuild_nested_pack(std::span<const uint8_t> pack, const ResourceNames& names, int number,
                         const PieceReplacements& replacements, std::vector<uint8_t>& new_pack);

// The same with each piece's replacement file looked up and encoded as the
// rebuild reaches it (take_replacement_now): encoded like the old piece, or
// taken unchanged by a piece that is no SLZ stream.
bool rebuild_nested_pack(std::span<const uint8_t> pack, const ResourceNames& names, int number,
                         std::vector<uint8_t>& new_pack);
