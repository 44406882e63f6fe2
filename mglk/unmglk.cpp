// unmglk: every entry of a container into its own file in the directory
// named after the container, a nested pack into one file per piece.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/platform.h"
#include "mglk/mglk.h"
#include "mglk/mglk_layout.h"
#include "mglk/nested_pack.h"
#include "slz/slz.h"

namespace {

// Whole entries (stored or SLZ) go to their file a piece at a time, so that
// a large resource costs no more memory than a small one.
constexpr size_t kCopyPiece = 256 * 1024;

struct UnmglkScratch {
  std::vector<uint8_t> copy;
  SlzChunkScratch decode;
};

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
  std::vector<uint8_t> head{};
  std::string name{};
  FilePtr file{};
  bool open_failed = false;
  bool write_failed = false;
};

void open_resource(ResourceOutput& o) {
  o.name = resource_file_name(o.names, o.number, std::nullopt, resource_extension(o.head));
  o.file = open_file(o.name, "wb");
  if (!o.file) {
    o.open_failed = true;
    return;
  }
  o.write_failed = !write_all(o.file.get(), o.head);
  o.head = std::vector<uint8_t>();
}

void put_resource(ResourceOutput& o, std::span<const uint8_t> data) {
  if (o.open_failed || o.write_failed) return;
  if (!o.file) {
    o.head.insert(o.head.end(), data.begin(), data.end());
    if (o.head.size() >= kResourceMagicMax) open_resource(o);
    return;
  }
  o.write_failed = !write_all(o.file.get(), data);
}

enum class ContentStatus { Ok, Damaged, ReadFailed };

// Ends the file as the content ended: kept when it is complete and written;
// otherwise removed, so that a rebuild cannot take it for an edited
// resource.
ExtractStatus finish_resource(ResourceOutput& o, ContentStatus status) {
  if (status == ContentStatus::Ok && !o.file && !o.open_failed) open_resource(o);
  const bool closed = o.file ? close_written(o.file) : true;
  if (status == ContentStatus::Ok && closed && !o.open_failed && !o.write_failed) {
    std::printf("\n%s", o.name.c_str());
    return ExtractStatus::Ok;
  }
  if (!o.name.empty() && !o.open_failed) plat_remove_file(o.name.c_str());
  switch (status) {
    case ContentStatus::Damaged:
      // Left out rather than written half-decoded: the rebuild then keeps
      // the old entry.
      std::printf("\nDamaged SLZ stream in entry %i of %s", o.number, o.names.container.c_str());
      return ExtractStatus::Damaged;
    case ContentStatus::ReadFailed:
      std::printf("\nCan't read file %s", o.names.container.c_str());
      return ExtractStatus::Failed;
    case ContentStatus::Ok:
      break;
  }
  std::printf("\n%s", o.name.c_str());
  std::printf(o.open_failed ? "\nCan't open file %s" : "\nCan't write file %s", o.name.c_str());
  return ExtractStatus::Failed;
}

ContentStatus from_chunk_status(SlzChunkStatus status) {
  switch (status) {
    case SlzChunkStatus::Ok:
      return ContentStatus::Ok;
    case SlzChunkStatus::Damaged:
      return ContentStatus::Damaged;
    case SlzChunkStatus::ReadFailed:
    case SlzChunkStatus::WriteFailed:  // put_resource never fails
      break;
  }
  return ContentStatus::ReadFailed;
}

// The content of a whole entry into `out`, read from the container in
// order from the entry's start.
ContentStatus copy_content(FILE* container, const MglkEntry& entry, UnmglkScratch& scratch,
                           ResourceOutput& out) {
  if (!plat_seek(container, static_cast<uint64_t>(entry.offset))) return ContentStatus::ReadFailed;
  auto read = [container](uint8_t* data, size_t count) { return read_exact(container, data, count); };
  auto put = [&out](std::span<const uint8_t> data) {
    put_resource(out, data);
    return true;
  };
  if (entry.kind == EntryKind::Slz) {
    // The kind probe found a whole header and a body that fills the entry.
    uint8_t head[kSlzHeaderSize];
    if (entry.length < sizeof head || !read(head, sizeof head)) return ContentStatus::ReadFailed;
    SlzHeader header;
    size_t body_offset = 0;
    slz_parse_header(head, header, body_offset);
    return from_chunk_status(slz_decompress_chunked(header, entry.length - sizeof head, read, put,
                                                    scratch.decode));
  }
  scratch.copy.resize(kCopyPiece);
  for (uint32_t left = entry.length; left > 0;) {
    const size_t piece = std::min<size_t>(left, kCopyPiece);
    if (!read(scratch.copy.data(), piece)) return ContentStatus::ReadFailed;
    put_resource(out, {scratch.copy.data(), piece});
    left -= static_cast<uint32_t>(piece);
  }
  return ContentStatus::Ok;
}

ExtractStatus extract_entry(FILE* container, const MglkEntry& entry, int number,
                            const ResourceNames& names, UnmglkScratch& scratch) {
  if (entry.kind == EntryKind::Nested) {
    // Split by its table, which may point anywhere in it: held whole.
    std::vector<uint8_t> bytes;
    if (!read_entry_bytes(container, entry, bytes)) {
      std::printf("\nCan't read file %s", names.container.c_str());
      return ExtractStatus::Failed;
    }
    return extract_nested_pack(bytes, names, number);
  }
  ResourceOutput out{names, number};
  return finish_resource(out, copy_content(container, entry, scratch, out));
}

}  // namespace

// Damaged data (an SLZ stream whose tokens do not match its header) is
// reported and its file left out, and the run goes on with the next entry,
// failing at the end; a file that cannot be read or written stops the run.
bool unmglk_container(const std::string& path) {
  const ResourceNames names = resource_names_of(path);
  FilePtr container;
  MglkLayout layout;
  if (!open_mglk_container(path, container, layout)) return false;

  if (!plat_make_dir(names.dir.c_str())) {
    std::printf("\nCan't create directory %s", names.dir.c_str());
    return false;
  }

  bool damaged = false;
  UnmglkScratch scratch;
  auto extract = [&](const MglkEntry& entry, int number) {
    const ExtractStatus status = extract_entry(container.get(), entry, number, names, scratch);
    if (status == ExtractStatus::Damaged) damaged = true;
    return status != ExtractStatus::Failed;
  };
  for (size_t i = 0; i < layout.indexed.size(); ++i) {
    if (!extract(layout.indexed[i], static_cast<int>(i))) return false;
  }
  for (size_t k = 0; k < layout.chained.size(); ++k) {
    if (!extract(layout.chained[k], chained_number(layout, k))) return false;
  }
  return !damaged;
}
