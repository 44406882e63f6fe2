// Nested packs: entries that are small packs of SLZ pieces, split into one
// resource file per piece and put together again.
//
// Nested pack: u32 piece_count c, c x (u32 offset, u32 length) from the
// pack's first byte, then the pieces. The written layout puts piece 0 right
// behind the table and pads every piece with zeros to a multiple of 4.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mglk/resource_files.h"

// The replacement source of a pack's rebuild, asked once per piece in
// order.
using PieceReplacements =
    std::function<TakeStatus(int piece, const StoredForm& form, std::vector<uint8_t>& stored)>;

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
