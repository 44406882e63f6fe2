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
#include "common/work_queue.h"
#include "slz/slz.h"

namespace {

constexpr uint64_t kEntryAlignment = kPadMask + 1;
// Offsets in the new TBL are 32-bit, the terminator's (the BIN length) too.
constexpr uint64_t kNewBinLimit = uint64_t{1} << 32;
// Replacements read and encoded ahead of the writer hold at most this much.
constexpr uint64_t kEncodeAheadBudget = uint64_t{256} << 20;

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
                   const std::string& bin_path) {
  for (size_t i = 0; i < entry_count(entries); ++i) {
    if (entry_extent(entries[i], bin_length) == EntryExtent::PastEnd) {
      report_past_end(i, bin_path);
      return false;
    }
  }
  return true;
}

// A new file written over an input would destroy it while it is read (the
// new TBL of `pack new_D.TBL D.TBL` is the BIN), or leave a pair that is not
// one (the new TBL written over the new BIN). Prints which it is.
bool overwrites(const std::string& output, const std::string& file, const char* what) {
  if (!plat_same_file(output.c_str(), file.c_str())) return false;
  std::printf("\nCan't write file %s: it would overwrite %s %s", output.c_str(), what, file.c_str());
  return true;
}

// An entry's replacement file, found before anything is written. Only the
// replaced entries have one, so the table itself holds no names.
struct PlannedReplacement {
  size_t index = 0;
  std::string path;
  uint64_t length = 0;
};

// The replacement of each non-empty entry that has one, in index order: the
// first of the eighteen names that opens (a directory never does).
bool find_replacements(const std::string& base, const std::vector<ArchiveEntry>& entries,
                       std::vector<PlannedReplacement>& found) {
  found.clear();
  // Listed once: thousands of entries, each with a name per category to
  // try, would otherwise cost one failed open per name.
  const std::string dir = replacement_dir(base);
  const DirectoryNames present = directory_names(dir);
  for (size_t i = 0; i < entry_count(entries); ++i) {
    if (entries[i].size == 0) continue;
    for (const ContentCategory& category : kContentCategories) {
      std::string path = replacement_path(base, static_cast<int>(i), category);
      if (!may_be_in(present, std::string_view(path).substr(dir.size() + 1))) continue;
      FilePtr file = open_file(path, "rb");
      if (!file) continue;
      int64_t length = plat_file_length(file.get());
      if (length < 0) {
        std::printf("\nCan't read file %s", path.c_str());
        return false;
      }
      found.push_back({i, std::move(path), static_cast<uint64_t>(length)});
      break;
    }
  }
  return true;
}

// The new BIN's length if every entry took the least room it can: a
// compressed replacement takes at least a header. Lets a BIN that is sure to
// outgrow its index fail before anything is written.
uint64_t least_new_bin_length(const std::vector<ArchiveEntry>& entries,
                              const std::vector<PlannedReplacement>& replacements) {
  uint64_t length = 0;
  size_t next = 0;
  for (size_t i = 0; i < entry_count(entries); ++i) {
    const ArchiveEntry& e = entries[i];
    if (e.size == 0) continue;
    uint64_t size = e.size;
    if (next < replacements.size() && replacements[next].index == i) {
      size = e.compressed ? kSlzHeaderSize : replacements[next].length;
      ++next;
    }
    length += size + pad_after(length, size);
  }
  return length;
}

void report_too_large(const std::string& new_bin_path) {
  std::printf("\n%s would reach 4 GiB, more than a TBL can index", new_bin_path.c_str());
}

// A compressed entry's replacement, read and encoded again with the
// entry's own type apart from the writing.
enum class EncodeStatus { Ok, CantOpen, CantRead, TooLarge };

struct EncodedReplacement {
  EncodeStatus status = EncodeStatus::Ok;
  std::vector<uint8_t> stream;
  uint32_t content_length = 0;
};

// Runs on a worker: prints nothing, so that the writer can report a failure
// in its place among the messages. `threads` is the encoder's own share.
void encode_replacement(const std::string& path, int slz_type, unsigned threads,
                        EncodedReplacement& out) {
  FilePtr file = open_file(path, "rb");
  if (!file) {
    out.status = EncodeStatus::CantOpen;
    return;
  }
  // Measured before it is read: content that no stream header can hold
  // must not be held first.
  const int64_t length = plat_file_length(file.get());
  if (length < 0) {
    out.status = EncodeStatus::CantRead;
    return;
  }
  if (static_cast<uint64_t>(length) > UINT32_MAX) {
    out.status = EncodeStatus::TooLarge;
    return;
  }
  std::vector<uint8_t> content;
  if (!read_whole_file(file.get(), content)) {
    out.status = EncodeStatus::CantRead;
    return;
  }
  file.reset();
  if (!slz_build_stream(content, slz_type, out.stream, threads)) {
    out.status = EncodeStatus::TooLarge;
    return;
  }
  out.content_length = static_cast<uint32_t>(content.size());
}

// The writer's side of the run: the new BIN, and the replacements that the
// workers encode ahead of it, taken in index order.
struct PackWriter {
  FILE* bin;
  const std::string& bin_path;
  FILE* out;
  const std::string& new_bin_path;
  CopyBuffer buffer{};
  uint64_t new_length = 0;
  std::vector<EncodedReplacement> encoded{};
  size_t next_encoded = 0;
  // Last, so that it stops its workers before the results they fill go.
  WorkQueue encoding{};
};

// Writes the next encoded replacement, which is entry's (from `path`), and
// sets size and data_word.
bool write_encoded_replacement(PackWriter& w, ArchiveEntry& entry, const std::string& path) {
  const size_t job = w.next_encoded++;
  work_queue_wait(w.encoding, job);
  EncodedReplacement result = std::move(w.encoded[job]);
  bool ok = false;
  switch (result.status) {
    case EncodeStatus::CantOpen:
      std::printf("\nCan't open file %s", path.c_str());
      break;
    case EncodeStatus::CantRead:
      std::printf("\nCan't read file %s", path.c_str());
      break;
    case EncodeStatus::TooLarge:
      report_too_large(w.new_bin_path);
      break;
    case EncodeStatus::Ok:
      // Below 4 GiB: the stream's header holds its 32-bit packed size.
      entry.size = static_cast<uint32_t>(result.stream.size());
      entry.data_word = result.content_length;
      ok = write_all(w.out, result.stream);
      if (!ok) std::printf("\nCan't write file %s", w.new_bin_path.c_str());
      break;
  }
  result = EncodedReplacement();
  work_queue_release(w.encoding, job);
  return ok;
}

// The new stored data of an entry replaced by the file `r`: the file
// unchanged. Sets size and data_word.
bool write_stored_replacement(PackWriter& w, ArchiveEntry& entry, const PlannedReplacement& r) {
  const std::string& path = r.path;
  FilePtr file = open_file(path, "rb");
  if (!file) {
    std::printf("\nCan't open file %s", path.c_str());
    return false;
  }
  CopyStatus copied = copy_range_through(r.length, file.get(), w.out, w.buffer);
  if (copied != CopyStatus::Ok) {
    report_copy_failure(copied, path, w.new_bin_path);
    return false;
  }
  // Below 4 GiB: the early check counted it whole.
  entry.size = static_cast<uint32_t>(r.length);
  // data_word is the file's bytes 5..8; a shorter file gives what it has,
  // the missing high bytes zero.
  uint8_t word[4] = {};
  if (!plat_seek(file.get(), 5)) {
    std::printf("\nCan't read file %s", path.c_str());
    return false;
  }
  size_t got = std::fread(word, 1, sizeof word, file.get());
  if (got < sizeof word && std::ferror(file.get())) {
    std::printf("\nCan't read file %s", path.c_str());
    return false;
  }
  entry.data_word = load_u32le(word);
  return true;
}

// Appends the entry to the new BIN at `new_length`, followed by its pad,
// and sets its offset_pad (and size and data_word when `replacement` is
// given). Its old size and offset are read before they are replaced; rows
// after it stay as they were until they are written.
bool write_entry(PackWriter& w, ArchiveEntry& entry, const PlannedReplacement* replacement) {
  const uint64_t start = w.new_length;
  const uint32_t old_offset = entry_offset(entry);
  if (entry.size == 0) {
    // Occupies nothing; a replacement file for it is never looked for.
    entry.offset_pad = static_cast<uint32_t>(start);
    return true;
  }
  if (replacement) {
    std::printf("\n+ %s", replacement->path.c_str());
    bool written = entry.compressed ? write_encoded_replacement(w, entry, replacement->path)
                                    : write_stored_replacement(w, entry, *replacement);
    if (!written) return false;
  } else {
    if (!plat_seek(w.bin, old_offset)) {
      std::printf("\nCan't read file %s", w.bin_path.c_str());
      return false;
    }
    CopyStatus copied = copy_range_through(entry.size, w.bin, w.out, w.buffer);
    if (copied != CopyStatus::Ok) {
      report_copy_failure(copied, w.bin_path, w.new_bin_path);
      return false;
    }
  }
  const uint64_t size = entry.size;
  const uint32_t pad = pad_after(start, size);
  w.new_length = start + size + pad;
  // A compressed replacement can grow past what the early check assumed.
  if (w.new_length >= kNewBinLimit) {
    report_too_large(w.new_bin_path);
    return false;
  }
  entry.offset_pad = static_cast<uint32_t>(start) + pad;
  if (!write_zeros(w.out, pad)) {
    std::printf("\nCan't write file %s", w.new_bin_path.c_str());
    return false;
  }
  return true;
}

// Starts encoding every compressed entry's replacement, in index order.
void start_encoding(PackWriter& w, const std::vector<ArchiveEntry>& entries,
                    const std::vector<PlannedReplacement>& replacements, unsigned threads) {
  std::vector<const PlannedReplacement*> replaced;
  std::vector<uint64_t> costs;
  for (const PlannedReplacement& r : replacements) {
    if (!entries[r.index].compressed) continue;
    replaced.push_back(&r);
    // The content and its stream are held together while it is encoded.
    costs.push_back(r.length + slz_compress_bound(static_cast<size_t>(r.length)) + kSlzHeaderSize);
  }
  w.encoded.assign(replaced.size(), {});
  // A single large replacement, the usual edit, gets every core.
  const unsigned share = work_queue_share(threads, replaced.size());
  work_queue_start(w.encoding, threads, std::move(costs), kEncodeAheadBudget,
                   [&w, &entries, share, replaced = std::move(replaced)](size_t job, size_t) {
                     const PlannedReplacement& r = *replaced[job];
                     encode_replacement(r.path, entries[r.index].slz_type, share, w.encoded[job]);
                   });
}

}  // namespace

bool pack_archive(const std::string& bin_path, const std::string& tbl_path, unsigned threads) {
  const std::string base = base_name_of(bin_path);
  OpenedArchive archive;
  if (!open_archive(bin_path, tbl_path, "\nPlease wait...\n", archive)) return false;
  std::vector<ArchiveEntry>& entries = archive.entries;
  PendingOutput new_bin(new_output_path(bin_path));
  PendingOutput new_tbl(new_output_path(tbl_path));
  for (const std::string* output : {&new_bin.path, &new_tbl.path}) {
    if (overwrites(*output, bin_path, "the input") || overwrites(*output, tbl_path, "the input")) {
      return false;
    }
  }
  if (!check_entries(entries, archive.bin_length, bin_path)) return false;

  // Gather what to write: each entry's replacement, if it has one.
  std::vector<PlannedReplacement> replacements;
  if (!find_replacements(base, entries, replacements)) return false;
  if (least_new_bin_length(entries, replacements) >= kNewBinLimit) {
    report_too_large(new_bin.path);
    return false;
  }

  // The new BIN, strictly sequentially, in index order, while the workers
  // encode the replacements ahead.
  if (!new_bin.create()) return false;
  PackWriter writer{archive.bin.get(), bin_path, new_bin.file.get(), new_bin.path};
  start_encoding(writer, entries, replacements, threads);
  size_t next = 0;
  for (size_t i = 0; i < entry_count(entries); ++i) {
    const PlannedReplacement* replacement = nullptr;
    if (next < replacements.size() && replacements[next].index == i) replacement = &replacements[next++];
    if (!write_entry(writer, entries[i], replacement)) return false;
  }
  work_queue_stop(writer.encoding);
  if (!new_bin.close()) return false;
  const uint64_t new_length = writer.new_length;
  if (!entries.empty()) entries.back().offset_pad = static_cast<uint32_t>(new_length);
  archive.tbl.reset();

  // The new TBL, only once the new BIN is complete.
  if (overwrites(new_tbl.path, new_bin.path, "the new BIN") || !new_tbl.create()) return false;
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
