// list for a container: one line per entry, and one per piece of a nested
// pack, with the names unmglk would write. Only the first bytes of each
// resource are decoded, the few its extension depends on, on every core.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "common/platform.h"
#include "common/work_queue.h"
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
// line. The number column is as wide as the longest number needs (past
// 999 entries or 99 pieces), so that the columns stay in line.
constexpr const char kListHeaderRest[] = "  kind          position      length     content  file";

void append_row(std::string& text, int width, const std::string& number, const std::string& kind,
                uint64_t position, uint64_t length, const std::string& content,
                const std::string& file) {
  append_format(text, "\n%-*s  %-10s  %10" PRIu64 "  %10" PRIu64 "  %10s  %s", width,
                number.c_str(), kind.c_str(), position, length, content.c_str(), file.c_str());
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

// The width of the number column: "number", or the longest entry or piece
// number when that is longer. A nested pack's table is read here for its
// piece count only; one that cannot be read is reported when it is listed.
int number_width(FILE* container, const MglkLayout& layout, const ResourceNames& names) {
  size_t width = 6;
  auto widen = [&](const MglkEntry& entry, int number) {
    width = std::max(width, number_text(number, std::nullopt).size());
    if (entry.kind != EntryKind::Nested) return;
    std::vector<NestedPiece> table;
    if (read_nested_pieces(container, names.container, static_cast<uint64_t>(entry.offset),
                           entry.length, number, table) ||
        table.empty()) {
      return;
    }
    width = std::max(width, number_text(number, static_cast<int>(table.size() - 1)).size());
  };
  for (size_t i = 0; i < layout.indexed.size(); ++i) widen(layout.indexed[i], static_cast<int>(i));
  for (size_t k = 0; k < layout.chained.size(); ++k) {
    widen(layout.chained[k], chained_number(layout, k));
  }
  return static_cast<int>(width);
}

std::string slz_kind(uint8_t type) { return "slz" + std::to_string(type); }

// What names a resource and how large its content is, read from the
// `size` stored bytes at `position`: the first bytes of the content (as
// many as the stream's first tokens give, decoded only that far), and the
// content length (a stream's from its header).
struct ResourceHead {
  std::vector<uint8_t> head;
  uint64_t content = 0;
};

bool read_resource_head(FILE* container, uint64_t position, uint64_t size, bool stream,
                        ResourceHead& out) {
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(
      size, stream ? slz_stream_prefix_for(kResourceMagicMax) : kResourceMagicMax));
  std::vector<uint8_t> stored(wanted);
  if (plat_read_at(container, position, stored.data(), wanted) != wanted) return false;
  out.content = size;
  if (!stream) {
    out.head = std::move(stored);
    return true;
  }
  SlzHeader header;
  size_t body_offset = 0;
  if (slz_parse_header(stored, header, body_offset)) out.content = header.unpacked_size;
  out.head = slz_decompress(stored, kResourceMagicMax).data;
  return true;
}

// An entry's rows, as far as they go: a failure to read it ends the
// listing after them.
struct ListedEntries {
  std::string text;
  Failure failure;
  uint64_t pieces = 0;
};

// Lists one entry into `out`. Reads with plat_read_at only, so that jobs
// share the container.
bool list_entry(FILE* container, int width, const MglkEntry& entry, int number,
                const ResourceNames& names, ListedEntries& out) {
  const uint64_t start = static_cast<uint64_t>(entry.offset);
  ResourceHead head;
  if (entry.kind == EntryKind::Nested) {
    std::vector<NestedPiece> table;
    if (Failure f =
            read_nested_pieces(container, names.container, start, entry.length, number, table)) {
      out.failure = std::move(f);
      return false;
    }
    append_row(out.text, width, number_text(number, std::nullopt),
               "nested:" + std::to_string(table.size()), start, entry.length, "-", "-");
    for (size_t k = 0; k < table.size(); ++k) {
      const NestedPiece& piece = table[k];
      const int index = static_cast<int>(k);
      const bool stream = piece.stream_size > 0;
      // unmglk writes a piece that is no whole stream as its stored bytes
      // (its table range, cut at the end of the pack) under "dat".
      const uint64_t begin = std::min<uint64_t>(piece.offset, entry.length);
      const uint64_t size =
          stream ? piece.stream_size
                 : std::min<uint64_t>(uint64_t{piece.offset} + piece.length, entry.length) - begin;
      if (!read_resource_head(container, start + (stream ? piece.offset : begin), size, stream,
                              head)) {
        out.failure = Failure::cant_read(names.container);
        return false;
      }
      const std::string name =
          resource_file_name(names, number, index, stream ? resource_extension(head.head) : "dat");
      append_row(out.text, width, number_text(number, index),
                 stream ? slz_kind(piece.form.type) : "plain", start + piece.offset, piece.length,
                 std::to_string(head.content), name);
    }
    out.pieces += table.size();
    return true;
  }

  const bool stream = entry.kind == EntryKind::Slz;
  if (!read_resource_head(container, start, entry.length, stream, head)) {
    out.failure = Failure::cant_read(names.container);
    return false;
  }
  const std::string name =
      resource_file_name(names, number, std::nullopt, resource_extension(head.head));
  append_row(out.text, width, number_text(number, std::nullopt),
             stream ? slz_kind(entry.type_byte) : "plain", start, entry.length,
             std::to_string(head.content), name);
  return true;
}

// Entries that one job lists: containers of thousands of small resources
// are read and decoded on every core a batch at a time.
constexpr size_t kListBatch = 16;

}  // namespace

bool list_container(const std::string& path, unsigned threads) {
  const ResourceNames names = resource_names_of(path);
  InputFile container;
  MglkLayout layout;
  if (Failure f = open_mglk_container(path, container, layout)) {
    print_failure(f);
    return false;
  }

  const int width = number_width(container.get(), layout, names);
  print_format("\n%-*s%s", width, "number", kListHeaderRest);
  const size_t count = layout.indexed.size() + layout.chained.size();
  auto entry_at = [&](size_t n) -> const MglkEntry& {
    return n < layout.indexed.size() ? layout.indexed[n]
                                     : layout.chained[n - layout.indexed.size()];
  };
  auto number_at = [&](size_t n) {
    return n < layout.indexed.size() ? static_cast<int>(n)
                                     : chained_number(layout, n - layout.indexed.size());
  };
  // Batches run ahead; their rows are printed in order, and the first entry
  // that cannot be read ends the listing.
  const size_t batches = (count + kListBatch - 1) / kListBatch;
  OrderedResults<ListedEntries> listed;
  ordered_results_start(
      listed, threads, std::vector<uint64_t>(batches, 0), 0, [&](size_t job, size_t) {
        ListedEntries out;
        const size_t end = std::min(count, (job + 1) * kListBatch);
        for (size_t n = job * kListBatch; n < end; ++n) {
          if (!list_entry(container.get(), width, entry_at(n), number_at(n), names, out)) {
            break;
          }
        }
        return out;
      });
  uint64_t counts[3] = {};  // by EntryKind
  uint64_t pieces = 0;
  uint64_t stored_bytes = 0;
  for (size_t job = 0; job < batches; ++job) {
    const ListedEntries out = ordered_results_take(listed, job);
    print_text(out.text);
    if (out.failure) {
      print_failure(out.failure);
      return false;
    }
    pieces += out.pieces;
  }
  for (size_t n = 0; n < count; ++n) {
    ++counts[static_cast<size_t>(entry_at(n).kind)];
    stored_bytes += entry_at(n).length;
  }
  print_format("\nentries %" PRIu64 ", plain %" PRIu64 ", SLZ %" PRIu64 ", nested %" PRIu64
               ", pieces %" PRIu64 ", stored bytes %" PRIu64,
               uint64_t{count}, counts[static_cast<size_t>(EntryKind::Plain)],
               counts[static_cast<size_t>(EntryKind::Slz)],
               counts[static_cast<size_t>(EntryKind::Nested)], pieces, stored_bytes);
  return true;
}
