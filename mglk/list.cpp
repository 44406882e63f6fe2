// list for a container: one line per entry, and one per piece of a nested
// pack, with the names unmglk would write. Only the first bytes of each
// resource are decoded, the few its extension depends on.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "common/platform.h"
#include "mglk/mglk.h"
#include "mglk/mglk_layout.h"
#include "mglk/nested_pack.h"
#include "mglk/resource_files.h"
#include "slz/slz.h"

namespace {

// Columns: number (NN, or NN_KK for piece KK of a nested pack), kind
// (plain, slzT, nested:C with C pieces), position in the container, stored
// length, content length (decoded for SLZ; "-" for a nested pack, whose
// pieces have their own lines), and the file unmglk writes ("-" for a
// nested pack, which gets none of its own). The file is the rest of the
// line.
constexpr const char kListHeader[] =
    "\nnumber  kind          position      length     content  file";

void print_row(const std::string& number, const std::string& kind, uint64_t position,
               uint64_t length, const std::string& content, const std::string& file) {
  print_format("\n%-6s  %-10s  %10" PRIu64 "  %10" PRIu64 "  %10s  %s", number.c_str(),
               kind.c_str(), position, length, content.c_str(), file.c_str());
}

std::string number_text(int number, std::optional<int> piece) {
  char text[32];
  if (piece) {
    std::snprintf(text, sizeof text, "%02i_%02i", number, *piece);
  } else {
    std::snprintf(text, sizeof text, "%02i", number);
  }
  return text;
}

std::string slz_kind(uint8_t type) { return "slz" + std::to_string(type); }

// The first content bytes that name a resource: the stored bytes, or as
// many decoded bytes as the stream's first tokens give.
std::vector<uint8_t> resource_head(std::span<const uint8_t> stored, bool stream) {
  if (!stream) return {stored.begin(), stored.begin() + std::min(stored.size(), kResourceMagicMax)};
  return slz_decompress(stored, kResourceMagicMax).data;
}

bool list_entry(FILE* container, const MglkEntry& entry, int number, const ResourceNames& names,
                uint64_t& pieces) {
  if (entry.kind == EntryKind::Nested) {
    std::vector<uint8_t> pack;
    if (!read_entry_bytes(container, entry, pack)) {
      print_failure(failure(FailureKind::CantRead, names.container));
      return false;
    }
    const std::optional<std::vector<NestedPiece>> table = nested_pieces(pack);
    if (!table) {
      print_failure({FailureKind::DamagedNestedPack, names.container, number});
      return false;
    }
    print_row(number_text(number, std::nullopt), "nested:" + std::to_string(table->size()),
              static_cast<uint64_t>(entry.offset), entry.length, "-", "-");
    for (size_t k = 0; k < table->size(); ++k) {
      const NestedPiece& piece = (*table)[k];
      const int index = static_cast<int>(k);
      // unmglk writes a piece that is no whole stream as its stored bytes.
      const std::span<const uint8_t> bytes =
          piece.stream ? *piece.stream : nested_piece_bytes(pack, piece);
      SlzHeader header;
      size_t body_offset = 0;
      const uint64_t content = piece.stream && slz_parse_header(bytes, header, body_offset)
                                   ? header.unpacked_size
                                   : bytes.size();
      const std::string name =
          resource_file_name(names, number, index,
                             piece.stream ? resource_extension(resource_head(bytes, true)) : "dat");
      print_row(number_text(number, index), piece.stream ? slz_kind(piece.form.type) : "plain",
                static_cast<uint64_t>(entry.offset) + piece.offset, piece.length,
                std::to_string(content), name);
    }
    pieces += table->size();
    return true;
  }

  const bool stream = entry.kind == EntryKind::Slz;
  const size_t head_size = std::min<size_t>(
      entry.length, stream ? slz_stream_prefix_for(kResourceMagicMax) : kResourceMagicMax);
  std::vector<uint8_t> stored(head_size);
  if (!plat_seek(container, static_cast<uint64_t>(entry.offset)) ||
      !read_exact(container, stored.data(), stored.size())) {
    print_failure(failure(FailureKind::CantRead, names.container));
    return false;
  }
  uint64_t content = entry.length;
  SlzHeader header;
  size_t body_offset = 0;
  if (stream && slz_parse_header(stored, header, body_offset)) content = header.unpacked_size;
  const std::string name = resource_file_name(names, number, std::nullopt,
                                              resource_extension(resource_head(stored, stream)));
  print_row(number_text(number, std::nullopt), stream ? slz_kind(entry.type_byte) : "plain",
            static_cast<uint64_t>(entry.offset), entry.length, std::to_string(content), name);
  return true;
}

}  // namespace

bool list_container(const std::string& path) {
  const ResourceNames names = resource_names_of(path);
  FilePtr container;
  MglkLayout layout;
  if (Failure f = open_mglk_container(path, container, layout)) {
    print_failure(f);
    return false;
  }

  print_text(kListHeader);
  uint64_t counts[3] = {};  // by EntryKind
  uint64_t pieces = 0;
  uint64_t stored_bytes = 0;
  auto list = [&](const MglkEntry& entry, int number) {
    ++counts[static_cast<size_t>(entry.kind)];
    stored_bytes += entry.length;
    return list_entry(container.get(), entry, number, names, pieces);
  };
  for (size_t i = 0; i < layout.indexed.size(); ++i) {
    if (!list(layout.indexed[i], static_cast<int>(i))) return false;
  }
  for (size_t k = 0; k < layout.chained.size(); ++k) {
    if (!list(layout.chained[k], chained_number(layout, k))) return false;
  }
  print_format("\nentries %" PRIu64 ", plain %" PRIu64 ", SLZ %" PRIu64 ", nested %" PRIu64
               ", pieces %" PRIu64 ", stored bytes %" PRIu64,
               uint64_t{layout.indexed.size() + layout.chained.size()},
               counts[static_cast<size_t>(EntryKind::Plain)],
               counts[static_cast<size_t>(EntryKind::Slz)],
               counts[static_cast<size_t>(EntryKind::Nested)], pieces, stored_bytes);
  return true;
}
