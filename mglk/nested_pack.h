// Nested packs: entries that are small packs of SLZ pieces, split into one
// resource file per piece and put together again.
//
// Nested pack: u32 piece_count c, c x (u32 offset, u32 length) from the
// pack's first byte, then the pieces. The written layout puts piece 0 right
// behind the table and pads every piece with zeros to a multiple of 4.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/failure.h"
#include "mglk/resource_files.h"
#include "stored/stored.h"

// One row of a nested pack's table and what lies at its offset.
struct NestedPiece {
  uint32_t offset = 0;
  uint32_t length = 0;
  // The bytes of the stream at `offset`, header and body, when both lie
  // inside the pack; 0 when no stream does (a stream has a header at least).
  uint64_t stream_size = 0;
  StoredForm form;
};

// The pieces of a pack, or nothing when its table does not fit inside it.
std::optional<std::vector<NestedPiece>> nested_pieces(std::span<const uint8_t> pack);

// The same for the pack of `length` bytes at `offset` in the container
// `path`, reading only its table and the first bytes of each piece, so that
// a pack of any size is split without being held: CantRead, or
// DamagedNestedPack (entry `number`) when its table does not fit inside it.
Failure read_nested_pieces(FILE* container, const std::string& path, uint64_t offset,
                           uint32_t length, int number, std::vector<NestedPiece>& pieces);

// A piece's stored bytes: its table range, cut at the end of the pack.
std::span<const uint8_t> nested_piece_bytes(std::span<const uint8_t> pack,
                                            const NestedPiece& piece);

// The replacement source of a pack's rebuild, asked once per piece in
// order.
using PieceReplacements = std::function<TakenReplacement(int piece, const StoredForm& form)>;

// A new pack in the written layout: every piece for which `replacements`
// gives new bytes takes them; every other piece is carried over as its
// stored bytes. Fails when the pack's table does not fit it, a replacement
// fails, or the pack would not fit a container.
Failure rebuild_nested_pack(std::span<const uint8_t> pack, const ResourceNames& names, int number,
                            const PieceReplacements& replacements, std::vector<uint8_t>& new_pack);
