// unmglk: every entry of a container into its own file in the directory
// named after the container, a nested pack into one file per piece.
#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "common/console.h"
#include "common/extracted_file.h"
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
  const DirSnapshot& earlier;  // what the directory held before the run
  int number;
  std::optional<int> piece{};
  // Set for bytes that are no stream, which are named "dat" whatever they
  // hold; the name is then known before the first byte.
  std::optional<std::string_view> extension{};
  std::vector<uint8_t> head{};
  bool named = false;    // the name is known and the file started
  ExtractedFile file{};  // a new file, or the earlier one compared
  Failure failed{};      // the file's own failure, reported once the content ends
};

// The earlier file of the same entry or piece under another extension that
// mglk looks for; empty when there is none.
std::string earlier_resource_file(const ResourceOutput& o, std::string_view extension) {
  for (std::string_view other : kReplacementExtensions) {
    if (other == extension) continue;
    std::string name = resource_file_name(o.names, o.number, o.piece, other);
    if (earlier_file_at(o.earlier, name)) return name;
  }
  return std::string();
}

void open_resource(ResourceOutput& o) {
  const std::string_view extension = o.extension ? *o.extension : resource_extension(o.head);
  std::string name = resource_file_name(o.names, o.number, o.piece, extension);
  o.named = true;
  // Never two files for one number: the new one is left out, the earlier
  // one kept.
  if (std::string earlier = earlier_resource_file(o, extension); !earlier.empty()) {
    o.failed = left_out_same_number(std::move(name), std::move(earlier));
    return;
  }
  o.failed = extracted_file_start(o.file, std::move(name));
  if (!o.failed && o.file.out) o.failed = o.file.out->create();
  if (!o.failed) o.failed = extracted_file_put(o.file, o.head);
  o.head = std::vector<uint8_t>();
}

// The content sink: never fails, so that the content is followed to its end.
Failure put_resource(ResourceOutput& o, std::span<const uint8_t> data) {
  if (o.failed) return {};
  if (!o.named) {
    o.head.insert(o.head.end(), data.begin(), data.end());
    if (o.extension || o.head.size() >= kResourceMagicMax) open_resource(o);
    return {};
  }
  o.failed = extracted_file_put(o.file, data);
  return {};
}

// Ends the file as the content ended: a new file is kept when it is
// complete and written, and otherwise removed, so that a rebuild cannot
// take it for an edited resource; an earlier file is never touched. Prints
// the file's name when it was written, found equal, or failed itself; a
// file kept or left out is named by its message alone.
Failure finish_resource(ResourceOutput& o, Failure content) {
  if (!content && !o.named) open_resource(o);
  if (content) {
    extracted_file_finish(o.file, content);
    return content;
  }
  if (o.failed) {
    extracted_file_finish(o.file, o.failed);
  } else {
    o.failed = extracted_file_finish(o.file);
  }
  if (!o.failed.is(kKeptDiffering) && !o.failed.is(kLeftOutSameNumber)) {
    print_format("\n%s", o.file.path.c_str());
  }
  return o.failed;
}

// Prints `f`; tells whether the run goes on. Damaged data (an SLZ stream
// whose tokens do not match its header) is left out, its file with it, and
// so is a resource whose earlier file is kept: the run goes on with the
// next entry, failing at the end. A file that cannot be read or written
// stops the run.
bool report(const Failure& f, bool& left_out) {
  print_failure(f);
  if (f.is(kDamagedEntryStream) || f.is(kDamagedPieceStream) || f.is(kKeptDiffering) ||
      f.is(kLeftOutSameNumber)) {
    left_out = true;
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
                         const ResourceNames& names, const DirSnapshot& earlier, int number,
                         RangeScratch& scratch, bool& left_out) {
  std::vector<NestedPiece> pieces;
  if (Failure f =
          read_nested_pieces(container.get(), names.container, static_cast<uint64_t>(entry.offset),
                             entry.length, number, pieces)) {
    return report(f, left_out);
  }
  for (size_t k = 0; k < pieces.size(); ++k) {
    const NestedPiece& piece = pieces[k];
    const int index = static_cast<int>(k);
    ResourceOutput out{names, earlier, number, index};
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
    if (!report(finish_resource(out, content), left_out)) return false;
  }
  return true;
}

bool extract_entry(const InputFile& container, const MglkEntry& entry, int number,
                   const ResourceNames& names, const DirSnapshot& earlier, RangeScratch& scratch,
                   bool& left_out) {
  if (entry.kind == EntryKind::Nested) {
    return extract_nested_pack(container, entry, names, earlier, number, scratch, left_out);
  }
  // Whole entries (stored or SLZ) go to their file a piece at a time, so
  // that a large resource costs no more memory than a small one.
  ResourceOutput out{names, earlier, number};
  const InputRange range{container, static_cast<uint64_t>(entry.offset), entry.length,
                         entry.kind == EntryKind::Slz, number};
  const Failure content = decode_range(
      range, [&out](std::span<const uint8_t> data) { return put_resource(out, data); }, scratch);
  return report(finish_resource(out, content), left_out);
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
  // What earlier runs left, listed once: most names then cost no look.
  const DirSnapshot earlier = snapshot_dir(names.dir);

  bool left_out = false;
  RangeScratch scratch;
  Progress progress(layout.indexed.size() + layout.chained.size(), ProgressUnit::Entries);
  for (size_t i = 0; i < layout.indexed.size(); ++i) {
    progress_add(progress, 1, layout.indexed[i].length);
    if (!extract_entry(container, layout.indexed[i], static_cast<int>(i), names, earlier, scratch,
                       left_out)) {
      return false;
    }
  }
  for (size_t k = 0; k < layout.chained.size(); ++k) {
    progress_add(progress, 1, layout.chained[k].length);
    if (!extract_entry(container, layout.chained[k], chained_number(layout, k), names, earlier,
                       scratch, left_out)) {
      return false;
    }
  }
  return !left_out;
}
