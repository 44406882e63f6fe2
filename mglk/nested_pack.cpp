/*
 * Reads the piece table of a nested pack, works out which pieces hold SLZ streams, and builds a
 * new pack with some pieces replaced. One parser runs over a caller's read function, so a pack in
 * memory and one inside an open container are judged alike. The rebuild parses the old pack, asks
 * its callback about the pieces in table order, and lays the chosen bytes out behind a new table.
 */
#include "mglk/nested_pack.h"

#include <algorithm>
#include <utility>

#include "common/bytes.h"
#include "common/platform.h"
#include "mglk/mglk_layout.h"
#include "slz/slz.h"

namespace {

// The table and the streams of a pack of `size` bytes, over any way of
// reading bytes at a position inside it: `read_at(position, data, count)`
// reads exactly `count` bytes, false on a read failure. Sets `pieces` to
// nothing when the table does not fit inside the pack.
template <class ReadAt>
bool pieces_with(uint64_t size, ReadAt read_at, std::optional<std::vector<NestedPiece>>& pieces) {
  pieces.reset();
  uint8_t word[4];
  if (size < 4) return true;
  if (!read_at(0, word, sizeof word)) return false;
  const uint64_t count = load_u32le(word);
  // The sum is 64-bit, so a huge count cannot wrap, and the check precedes the allocation. A count
  // of 3 needs 28 bytes; a count of 0 gives an empty list, not damage.
  if (4 + 8 * count > size) return true;
  std::vector<uint8_t> table(static_cast<size_t>(8 * count));
  if (!read_at(4, table.data(), table.size())) return false;
  std::vector<NestedPiece> found(static_cast<size_t>(count));
  for (size_t k = 0; k < found.size(); ++k) {
    NestedPiece& piece = found[k];
    piece.offset = load_u32le(table.data() + 8 * k);
    piece.length = load_u32le(table.data() + 8 * k + 4);
    // Such a piece keeps its table values with no stream, and the later pieces are still read.
    // Without this the subtraction below would wrap.
    if (piece.offset > size) continue;
    uint8_t head[kSlzMagicSize + kSlzHeaderSize];
    const size_t head_size =
        static_cast<size_t>(std::min<uint64_t>(size - piece.offset, sizeof head));
    if (!read_at(piece.offset, head, head_size)) return false;
    SlzHeader header;
    size_t body_offset = 0;
    if (!slz_parse_header({head, head_size}, header, body_offset)) continue;
    // A stored stream's body is as long as its unpacked size, whatever the
    // packed size says; that is what the decoder takes.
    const uint64_t body = header.type == 0 ? header.unpacked_size : header.packed_size;
    // The stream is bounded by the pack, not by the piece's table length.
    if (piece.offset + body_offset + body > size) continue;
    piece.stream_size = body_offset + body;
    piece.form = {true, body_offset > kSlzHeaderSize, header.type};
  }
  pieces = std::move(found);
  return true;
}

}  // namespace

std::optional<std::vector<NestedPiece>> nested_pieces(std::span<const uint8_t> pack) {
  std::optional<std::vector<NestedPiece>> pieces;
  // The copy needs no bounds check because the parser asks only for ranges inside the pack.
  pieces_with(
      pack.size(),
      [pack](uint64_t at, uint8_t* data, size_t count) {
        std::copy_n(pack.data() + at, count, data);
        return true;
      },
      pieces);
  return pieces;
}

// `offset` places the pack in the container, while table offsets count from the pack's start: for
// a pack at 1000 the table is read from 1004. `pieces` changes only on success.
Failure read_nested_pieces(FILE* container, const std::string& path, uint64_t offset,
                           uint32_t length, int number, std::vector<NestedPiece>& pieces) {
  std::optional<std::vector<NestedPiece>> found;
  const bool read = pieces_with(
      length,
      [container, offset](uint64_t at, uint8_t* data, size_t count) {
        return plat_read_at(container, offset + at, data, count) == count;
      },
      found);
  if (!read) return Failure::cant_read(path);
  if (!found) return damaged_nested_pack(path, number);
  pieces = std::move(*found);
  return {};
}

// Cuts the range at the pack's end: in a pack of 100 bytes, offset 90 and length 20 give 10 bytes,
// and offset 120 gives none. The result is a view into `pack`.
std::span<const uint8_t> nested_piece_bytes(std::span<const uint8_t> pack,
                                            const NestedPiece& piece) {
  const size_t begin = std::min<size_t>(piece.offset, pack.size());
  const size_t end = std::min<uint64_t>(uint64_t{piece.offset} + piece.length, pack.size());
  return pack.subspan(begin, end - begin);
}

// `new_pack` must not be the storage behind `pack`, since kept pieces are copied from there while
// it grows.
Failure rebuild_nested_pack(std::span<const uint8_t> pack, const ResourceNames& names, int number,
                            const PieceReplacements& replacements, std::vector<uint8_t>& new_pack) {
  const std::optional<std::vector<NestedPiece>> pieces = nested_pieces(pack);
  if (!pieces) return damaged_nested_pack(names.container, number);
  // Count and table first, filled in once the pieces are placed.
  new_pack.assign(4 + 8 * pieces->size(), 0);
  store_u32le(new_pack.data(), static_cast<uint32_t>(pieces->size()));
  for (size_t k = 0; k < pieces->size(); ++k) {
    const NestedPiece& piece = (*pieces)[k];
    std::span<const uint8_t> bytes = nested_piece_bytes(pack, piece);
    const TakenReplacement taken = replacements(static_cast<int>(k), piece.form);
    if (taken.loaded.failure) return taken.loaded.failure;
    // The name decides, not the size, so a replacement with no stored bytes still counts.
    if (!taken.name.empty()) bytes = taken.loaded.stored;
    if (align4(new_pack.size() + uint64_t{bytes.size()}) > kMglkMaxSize) {
      return container_too_large(names.container);
    }
    store_u32le(new_pack.data() + 4 + 8 * k, static_cast<uint32_t>(new_pack.size()));
    // The table holds the length without padding. With two pieces the first starts at 20; if it
    // has 5 bytes, zeros fill up to 28, where the second starts.
    store_u32le(new_pack.data() + 8 + 8 * k, static_cast<uint32_t>(bytes.size()));
    new_pack.insert(new_pack.end(), bytes.begin(), bytes.end());
    new_pack.resize(static_cast<size_t>(align4(new_pack.size())), 0);
  }
  return {};
}
