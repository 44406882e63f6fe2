// pack: a new BIN/TBL pair in which every entry with a file in the
// replacement directory takes that file's content, compressed again when the
// old entry was compressed.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_index.h"
#include "archive/archive_io.h"
#include "archive/archive_paths.h"
#include "archive/classify.h"
#include "common/files.h"
#include "common/platform.h"
#include "slz/slz.h"

namespace {

constexpr uint64_t kEntryAlignment = kPadMask + 1;
// Offsets in the new TBL are 32-bit, the terminator's (the BIN length) too.
constexpr uint64_t kNewBinLimit = uint64_t{1} << 32;

// Zero bytes that take an entry written at `start` to the next 64-byte
// boundary.
uint32_t pad_after(uint64_t start, uint64_t size) {
  return static_cast<uint32_t>((kEntryAlignment - (start + size) % kEntryAlignment) %
                               kEntryAlignment);
}

// A new output file that is removed again unless the run keeps it, so that a
// failed pack never leaves a BIN/TBL pair that looks complete. A path that
// could not be created is never removed: it may be someone else's file or a
// directory.
struct PendingOutput {
  std::string path;
  FilePtr file;
  bool created = false;
  bool kept = false;

  explicit PendingOutput(std::string p) : path(std::move(p)) {}
  ~PendingOutput() {
    file.reset();
    if (created && !kept) plat_remove_file(path.c_str());
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  bool create() {
    file = open_file(path, "wb");
    created = file != nullptr;
    if (!created) std::printf("\nCan't open file %s", path.c_str());
    return created;
  }
  bool close() {
    if (close_written(file)) return true;
    std::printf("\nCan't write file %s", path.c_str());
    return false;
  }
};

// Stops before anything is written when the TBL describes an entry that
// cannot be read, even one that has a replacement: such a TBL does not fit
// this BIN, and a pair built from it would silently lose or invent data.
bool check_entries(const std::vector<ArchiveEntry>& entries, uint64_t bin_length,
                   const std::string& bin_path, const std::string& tbl_path) {
  for (size_t i = 0; i < entry_count(entries); ++i) {
    EntryExtent extent = entry_extent(entries[i], bin_length);
    if (extent == EntryExtent::NegativeSize || extent == EntryExtent::PastEnd) {
      report_entry_extent(extent, i, bin_path, tbl_path);
      return false;
    }
  }
  return true;
}

// Sets each non-empty entry's path to its replacement file, the first of the
// eighteen names that opens (a directory never does), and its length.
bool find_replacements(const std::string& base, std::vector<ArchiveEntry>& entries,
                       std::vector<uint64_t>& lengths) {
  lengths.assign(entries.size(), 0);
  for (size_t i = 0; i < entry_count(entries); ++i) {
    if (entries[i].size == 0) continue;
    for (const ContentCategory& category : kContentCategories) {
      std::string path = replacement_path(base, static_cast<int>(i), category);
      FilePtr file = open_file(path, "rb");
      if (!file) continue;
      int64_t length = plat_file_length(file.get());
      if (length < 0) {
        std::printf("\nCan't read file %s", path.c_str());
        return false;
      }
      entries[i].path = std::move(path);
      lengths[i] = static_cast<uint64_t>(length);
      break;
    }
  }
  return true;
}

// The new BIN's length if every entry took the least room it can: a
// compressed replacement takes at least a header. Lets a BIN that is sure to
// outgrow its index fail before anything is written.
uint64_t least_new_bin_length(const std::vector<ArchiveEntry>& entries,
                              const std::vector<uint64_t>& lengths) {
  uint64_t length = 0;
  for (size_t i = 0; i < entry_count(entries); ++i) {
    const ArchiveEntry& e = entries[i];
    if (e.size == 0) continue;
    uint64_t size = e.path.empty() ? static_cast<uint64_t>(e.size)
                    : e.compressed ? kSlzHeaderSize
                                   : lengths[i];
    length += size + pad_after(length, size);
  }
  return length;
}

void report_too_large(const std::string& new_bin_path) {
  std::printf("\n%s would reach 4 GiB, more than a TBL can index", new_bin_path.c_str());
}

// The new stored data of an entry replaced by `file`: the file's bytes
// compressed again with the entry's own type. Sets size and data_word.
bool write_encoded_replacement(ArchiveEntry& entry, FILE* file, FILE* out,
                               const std::string& new_bin_path) {
  std::vector<uint8_t> content;
  if (!read_whole_file(file, content)) {
    std::printf("\nCan't read file %s", entry.path.c_str());
    return false;
  }
  std::vector<uint8_t> stream;
  if (!slz_build_stream(content, entry.slz_type, stream)) {
    report_too_large(new_bin_path);
    return false;
  }
  entry.size = static_cast<int64_t>(stream.size());
  entry.data_word = static_cast<uint32_t>(content.size());
  if (!write_all(out, stream)) {
    std::printf("\nCan't write file %s", new_bin_path.c_str());
    return false;
  }
  return true;
}

// The new stored data of an entry replaced by `file` of `length` bytes: the
// file unchanged. Sets size and data_word.
bool write_stored_replacement(ArchiveEntry& entry, FILE* file, uint64_t length, FILE* out,
                              const std::string& new_bin_path) {
  CopyStatus copied = copy_range(length, file, out);
  if (copied != CopyStatus::Ok) {
    report_copy_failure(copied, entry.path, new_bin_path);
    return false;
  }
  entry.size = static_cast<int64_t>(length);
  // data_word is the file's bytes 5..8; a shorter file gives what it has,
  // the missing high bytes zero.
  uint8_t word[4] = {};
  if (!plat_seek(file, 5)) {
    std::printf("\nCan't read file %s", entry.path.c_str());
    return false;
  }
  size_t got = std::fread(word, 1, sizeof word, file);
  if (got < sizeof word && std::ferror(file)) {
    std::printf("\nCan't read file %s", entry.path.c_str());
    return false;
  }
  entry.data_word = load_u32le(word);
  return true;
}

// Appends entry `index` to the new BIN at `new_length`, followed by its pad,
// and sets its offset, pad and offset_pad (and size and data_word when it is
// replaced).
bool write_entry(FILE* bin, const std::string& bin_path, ArchiveEntry& entry,
                 uint64_t replacement_length, FILE* out, const std::string& new_bin_path,
                 uint64_t& new_length) {
  const uint64_t start = new_length;
  const uint32_t old_offset = entry.offset;
  entry.offset = static_cast<uint32_t>(start);
  if (entry.size == 0) {
    // Occupies nothing; a replacement file for it is never looked for.
    entry.pad = 0;
    entry.offset_pad = entry.offset;
    return true;
  }
  if (!entry.path.empty()) {
    std::printf("\n+ %s", entry.path.c_str());
    FilePtr file = open_file(entry.path, "rb");
    if (!file) {
      std::printf("\nCan't open file %s", entry.path.c_str());
      return false;
    }
    bool written = entry.compressed
                       ? write_encoded_replacement(entry, file.get(), out, new_bin_path)
                       : write_stored_replacement(entry, file.get(), replacement_length, out,
                                                  new_bin_path);
    if (!written) return false;
  } else {
    if (!plat_seek(bin, old_offset)) {
      std::printf("\nCan't read file %s", bin_path.c_str());
      return false;
    }
    CopyStatus copied = copy_range(static_cast<uint64_t>(entry.size), bin, out);
    if (copied != CopyStatus::Ok) {
      report_copy_failure(copied, bin_path, new_bin_path);
      return false;
    }
  }
  const uint64_t size = static_cast<uint64_t>(entry.size);
  entry.pad = pad_after(start, size);
  new_length = start + size + entry.pad;
  // A compressed replacement can grow past what the early check assumed.
  if (new_length >= kNewBinLimit) {
    report_too_large(new_bin_path);
    return false;
  }
  entry.offset_pad = entry.offset + entry.pad;
  if (!write_zeros(out, entry.pad)) {
    std::printf("\nCan't write file %s", new_bin_path.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool pack_archive(const std::string& bin_path, const std::string& tbl_path) {
  const std::string base = base_name_of(bin_path);
  OpenedArchive archive;
  if (!open_archive(bin_path, tbl_path, "\nPlease wait...\n", archive)) return false;
  std::vector<ArchiveEntry>& entries = archive.entries;
  if (!check_entries(entries, archive.bin_length, bin_path, tbl_path)) return false;

  // Gather what to write: each entry's replacement, if it has one.
  std::vector<uint64_t> replacement_lengths;
  if (!find_replacements(base, entries, replacement_lengths)) return false;
  PendingOutput new_bin(new_output_path(bin_path));
  if (least_new_bin_length(entries, replacement_lengths) >= kNewBinLimit) {
    report_too_large(new_bin.path);
    return false;
  }

  // The new BIN, strictly sequentially, in index order.
  if (!new_bin.create()) return false;
  uint64_t new_length = 0;
  for (size_t i = 0; i < entry_count(entries); ++i) {
    if (!write_entry(archive.bin.get(), bin_path, entries[i], replacement_lengths[i],
                     new_bin.file.get(), new_bin.path, new_length)) {
      return false;
    }
  }
  if (!new_bin.close()) return false;
  if (!entries.empty()) entries.back().offset_pad = static_cast<uint32_t>(new_length);
  archive.tbl.reset();

  // The new TBL, only once the new BIN is complete.
  PendingOutput new_tbl(new_output_path(tbl_path));
  if (!new_tbl.create()) return false;
  std::vector<uint8_t> records;
  records.reserve(entries.size() * kTblRecordSize);
  for (const ArchiveEntry& e : entries) append_tbl_record(records, {e.offset_pad, e.data_word});
  if (!write_all(new_tbl.file.get(), records)) {
    std::printf("\nCan't write file %s", new_tbl.path.c_str());
    return false;
  }
  if (!new_tbl.close()) return false;
  new_bin.kept = true;
  new_tbl.kept = true;
  return true;
}
