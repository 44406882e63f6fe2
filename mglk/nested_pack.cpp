#include "mglk/nested_pack.h"

#include <algorithm>
#include <utility>

#include "common/bytes.h"
#include "common/platform.h"
#include "mglk/mglk_layout.h"
#include "slz/slz.h"

namespace {

void find_stream(std::span<const uint8_t> pack, NestedPiece& piece) {
  if (piece.offset > pack.size()) return;
  const std::span<const uint8_t> rest = pack.subspan(piece.offset);
  SlzHeader header;
  size_t body_offset = 0;
  if (!slz_parse_header(rest, header, body_offset)) return;
  // A stored stream's body is as long as its unpacked size, whatever the
  // packed size says; that is what the decoder takes.
  const uint64_t body = header.type == 0 ? header.unpacked_size : header.packed_size;
  if (body_offset + body > rest.size()) return;
  piece.stream = rest.first(body_offset + static_cast<size_t>(body));
  piece.form = {true, body_offset > kSlzHeaderSize, header.type};
}

}  // namespace

std::optional<std::vector<NestedPiece>> nested_pieces(std::span<const uint8_t> pack) {
  if (pack.size() < 4) return std::nullopt;
  const uint64_t count = load_u32le(pack.data());
  if (4 + 8 * count > pack.size()) return std::nullopt;
  std::vector<NestedPiece> pieces(static_cast<size_t>(count));
  for (size_t k = 0; k < pieces.size(); ++k) {
    pieces[k].offset = load_u32le(pack.data() + 4 + 8 * k);
    pieces[k].length = load_u32le(pack.data() + 8 + 8 * k);
    find_stream(pack, pieces[k]);
  }
  return pieces;
}

std::span<const uint8_t> nested_piece_bytes(std::span<const uint8_t> pack,
                                            const NestedPiece& piece) {
  const size_t begin = std::min<size_t>(piece.offset, pack.size());
  const size_t end = std::min<uint64_t>(uint64_t{piece.offset} + piece.length, pack.size());
  return pack.subspan(begin, end - begin);
}

std::optional<std::vector<StoredForm>> nested_piece_forms(std::span<const uint8_t> pack) {
  const std::optional<std::vector<NestedPiece>> pieces = nested_pieces(pack);
  if (!pieces) return std::nullopt;
  std::vector<StoredForm> forms;
  forms.reserve(pieces->size());
  for (const NestedPiece& piece : *pieces) forms.push_back(piece.form);
  return forms;
}

Failure rebuild_nested_pack(std::span<const uint8_t> pack, const ResourceNames& names, int number,
                            const PieceReplacements& replacements, std::vector<uint8_t>& new_pack) {
  const std::optional<std::vector<NestedPiece>> pieces = nested_pieces(pack);
  if (!pieces) return {FailureKind::DamagedNestedPack, names.container, number};
  // Count and table first, filled in once the pieces are placed.
  new_pack.assign(4 + 8 * pieces->size(), 0);
  store_u32le(new_pack.data(), static_cast<uint32_t>(pieces->size()));
  for (size_t k = 0; k < pieces->size(); ++k) {
    const NestedPiece& piece = (*pieces)[k];
    std::span<const uint8_t> bytes = nested_piece_bytes(pack, piece);
    const TakenReplacement taken = replacements(static_cast<int>(k), piece.form);
    if (taken.loaded.failure) return taken.loaded.failure;
    if (!taken.name.empty()) bytes = taken.loaded.stored;
    if (align4(new_pack.size() + uint64_t{bytes.size()}) > kMglkMaxSize) {
      return failure(FailureKind::ContainerTooLarge, names.container);
    }
    store_u32le(new_pack.data() + 4 + 8 * k, static_cast<uint32_t>(new_pack.size()));
    store_u32le(new_pack.data() + 8 + 8 * k, static_cast<uint32_t>(bytes.size()));
    new_pack.insert(new_pack.end(), bytes.begin(), bytes.end());
    new_pack.resize(static_cast<size_t>(align4(new_pack.size())), 0);
  }
  return {};
}
