// unmglk: every entry of a container into its own file in the directory
// named after the container, a nested pack into one file per piece.
#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "common/console.h"
#include "common/failure.h"
#include "common/output_file.h"
#include "common/platform.h"
#include "common/progress.h"
#include "mglk/mglk.h"
#include "mglk/mglk_layout.h"
#include "mglk/nested_pack.h"
#include "slz/slz.h"
#include "stored/stored.h"

namespace {

// A whole entry's file, written as its content arrives. The name needs the
// first bytes (they give the extension), which are held until there are
// enough of them. A file that cannot be opened or written takes no more
// bytes, but the content is still followed to its end, and nothing is
// printed before that: the messages are then those of writing the finished
// content at once (a damaged stream is reported as such, whatever happened
// to its file).
struct ResourceOutput {
  const ResourceNames& names;
  int number;
  std::optional<int> piece{};
  // Set for bytes that are no stream, which are named "dat" whatever they
  // hold; the name is then known before the first byte.
  std::optional<std::string_view> extension{};
  std::vector<uint8_t> head{};
  std::optional<OutputFile> file{};  // made once the name is known
  Failure failed{};                  // the file's own failure, reported once the content ends
};

void open_resource(ResourceOutput& o) {
  o.file.emplace(resource_file_name(o.names, o.number, o.piece,
                                    o.extension ? *o.extension : resource_extension(o.head)),
                 OutputOptions{.drop_earlier_on_failure = true});
  o.failed = o.file->create();
  if (o.failed) return;
  if (!write_all(o.file->file(), o.head)) o.failed = Failure::cant_write(o.file->path());
  o.head = std::vector<uint8_t>();
}

// The content sink: never fails, so that the content is followed to its end.
Failure put_resource(ResourceOutput& o, std::span<const uint8_t> data) {
  if (o.failed) return {};
  if (!o.file) {
    o.head.insert(o.head.end(), data.begin(), data.end());
    if (o.extension || o.head.size() >= kResourceMagicMax) open_resource(o);
    return {};
  }
  if (!write_all(o.file->file(), data)) o.failed = Failure::cant_write(o.file->path());
  return {};
}

// Ends the file as the content ended: kept when it is complete and written;
// otherwise removed, so that a rebuild cannot take it for an edited
// resource. Prints the file's name when it was written or failed itself.
Failure finish_resource(ResourceOutput& o, Failure content) {
  if (!content && !o.file) open_resource(o);
  if (content) {
    if (o.file) o.file->finish(content);
    return content;
  }
  if (o.failed) {
    if (o.file->created()) o.file->finish(o.failed);
  } else {
    o.failed = o.file->finish();
  }
  print_format("\n%s", o.file->path().c_str());
  return o.failed;
}

// Prints `f`; tells whether the run goes on. Damaged data (an SLZ stream
// whose tokens do not match its header) is left out, its file with it, and
// the run goes on with the next entry, failing at the end; a file that
// cannot be read or written stops the run.
bool report(const Failure& f, bool& damaged) {
  print_failure(f);
  if (f.is(kDamagedEntryStream) || f.is(kDamagedPieceStream)) {
    damaged = true;
    return true;
  }
  return !f;
}

// One file per piece, each written as its content arrives like a whole
// entry, so that a piece of any size costs no more memory than a small one:
// a piece whose SLZ header and body lie inside the pack is decoded; any
// other piece is written as its stored bytes (its table range, cut at the
// end of the pack) under "dat".
bool extract_nested_pack(const InputFile& container, const MglkEntry& entry,
                         const ResourceNames& names, int number, RangeScratch& scratch,
                         bool& damaged) {
  std::vector<NestedPiece> pieces;
  if (Failure f =
          read_nested_pieces(container.get(), names.container, static_cast<uint64_t>(entry.offset),
                             entry.length, number, pieces)) {
    return report(f, damaged);
  }
  for (size_t k = 0; k < pieces.size(); ++k) {
    const NestedPiece& piece = pieces[k];
    const int index = static_cast<int>(k);
    ResourceOutput out{names, number, index};
    uint64_t begin = piece.offset;
    uint64_t size = piece.stream_size;
    if (size == 0) {
      out.extension = "dat";
      begin = std::min<uint64_t>(piece.offset, entry.length);
      size = std::min<uint64_t>(uint64_t{piece.offset} + piece.length, entry.length) - begin;
    }
    const InputRange range{container, static_cast<uint64_t>(entry.offset) + begin, size,
                           piece.stream_size > 0, number};
    Failure content = decode_range(
        range, [&out](std::span<const uint8_t> data) { return put_resource(out, data); }, scratch);
    // Left out rather than written half-decoded: the rebuild then keeps the
    // old piece.
    if (content.is(kDamagedEntryStream)) {
      content = damaged_piece_stream(names.container, number, index);
    }
    if (!report(finish_resource(out, content), damaged)) return false;
  }
  return true;
}

bool extract_entry(const InputFile& container, const MglkEntry& entry, int number,
                   const ResourceNames& names, RangeScratch& scratch, bool& damaged) {
  if (entry.kind == EntryKind::Nested) {
    return extract_nested_pack(container, entry, names, number, scratch, damaged);
  }
  // Whole entries (stored or SLZ) go to their file a piece at a time, so
  // that a large resource costs no more memory than a small one.
  ResourceOutput out{names, number};
  const InputRange range{container, static_cast<uint64_t>(entry.offset), entry.length,
                         entry.kind == EntryKind::Slz, number};
  const Failure content = decode_range(
      range, [&out](std::span<const uint8_t> data) { return put_resource(out, data); }, scratch);
  return report(finish_resource(out, content), damaged);
}

}  // namespace

bool unmglk_container(const std::string& path) {
  const ResourceNames names = resource_names_of(path);
  InputFile container;
  MglkLayout layout;
  if (Failure f = open_mglk_container(path, container, layout)) {
    print_failure(f);
    return false;
  }
  if (!plat_make_dir(names.dir.c_str())) {
    print_failure(Failure::cant_create_dir(names.dir));
    return false;
  }

  bool damaged = false;
  RangeScratch scratch;
  Progress progress(layout.indexed.size() + layout.chained.size(), ProgressUnit::Entries);
  for (size_t i = 0; i < layout.indexed.size(); ++i) {
    progress_add(progress, 1, layout.indexed[i].length);
    if (!extract_entry(container, layout.indexed[i], static_cast<int>(i), names, scratch,
                       damaged)) {
      return false;
    }
  }
  for (size_t k = 0; k < layout.chained.size(); ++k) {
    progress_add(progress, 1, layout.chained[k].length);
    if (!extract_entry(container, layout.chained[k], chained_number(layout, k), names, scratch,
                       damaged)) {
      return false;
    }
  }
  return !damaged;
}
