// pack: a new BIN/TBL pair in which every entry with a file in the
// replacement directory takes that file's content, compressed again when the
// old entry was compressed.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_index.h"
#include "archive/archive_paths.h"
#include "archive/classify.h"
#include "archive/pack_outputs.h"
#include "archive/pack_plan.h"
#include "archive/pair_commit.h"
#include "common/bytes.h"
#include "common/console.h"
#include "common/dir_snapshot.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/progress.h"
#include "common/work_queue.h"
#include "slz/slz.h"
#include "stored/stored.h"

namespace {

constexpr uint64_t kEntryAlignment = kPadMask + 1;

// Zero bytes that take an entry written at `start` to the next 64-byte
// boundary.
uint32_t pad_after(uint64_t start, uint64_t size) {
  return static_cast<uint32_t>((kEntryAlignment - (start + size) % kEntryAlignment) %
                               kEntryAlignment);
}

// Stops before anything is written when the TBL describes an entry that
// cannot be read, even one that has a replacement: such a TBL does not fit
// this BIN, and a pair built from it would silently lose or invent data.
Failure check_entries(const std::vector<ArchiveEntry>& entries, uint64_t bin_length,
                      const std::string& bin_path) {
  for (size_t i = 0; i < entry_count(entries); ++i) {
    if (Failure f = check_entry_extent(entries[i], i, bin_length, bin_path)) return f;
  }
  return {};
}

}  // namespace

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

namespace {

// The writer's side of the run: the new BIN, and the replacements that the
// workers encode ahead of it, taken in index order.
struct PackWriter {
  const InputFile& bin;
  OutputFile& out;
  ReplacementLoading& loading;  // the compressed entries' replacements
  CopyBuffer buffer{};
  uint64_t new_length = 0;
  size_t next_encoded = 0;
};

// Writes the next encoded replacement, which is entry's, and sets size and
// data_word.
Failure write_encoded_replacement(PackWriter& w, ArchiveEntry& entry) {
  LoadedReplacement result = ordered_results_take(w.loading.results, w.next_encoded++);
  if (result.failure) return result.failure;
  // Below 4 GiB: the stream's header holds its 32-bit packed size.
  entry.size = static_cast<uint32_t>(result.stored.size());
  entry.data_word = result.content_length;
  if (!write_all(w.out.file(), result.stored)) return Failure::cant_write(w.out.path());
  return {};
}

// The new stored data of an entry replaced by the file `r`: the file
// unchanged. Sets size and data_word.
Failure write_stored_replacement(PackWriter& w, ArchiveEntry& entry, const PlannedReplacement& r) {
  const std::string& path = r.path;
  FilePtr file = open_file(path, "rb");
  if (!file) return open_failure(path);
  if (Failure f = copy_range(r.length, file.get(), path, w.out.file(), w.out.path(), w.buffer)) {
    return f;
  }
  // Below 4 GiB: the early check counted it whole.
  entry.size = static_cast<uint32_t>(r.length);
  // data_word is the file's bytes 5..8; a shorter file gives what it has,
  // the missing high bytes zero.
  uint8_t word[4] = {};
  if (!plat_seek(file.get(), 5)) return Failure::cant_read(path);
  // Only the end of the file, whose length was taken, may cut the word.
  const uint64_t present = r.length > 5 ? std::min<uint64_t>(sizeof word, r.length - 5) : 0;
  size_t got = 0;
  if (!read_up_to(file.get(), word, sizeof word, got) || got < present) {
    return Failure::cant_read(path);
  }
  entry.data_word = load_u32le(word);
  return {};
}

// Appends the entry to the new BIN at `new_length`, followed by its pad,
// and sets its offset_pad (and size and data_word when `replacement` is
// given). Its old size and offset are read before they are replaced; rows
// after it stay as they were until they are written.
Failure write_entry(PackWriter& w, ArchiveEntry& entry, const PlannedReplacement* replacement) {
  const uint64_t start = w.new_length;
  const uint32_t old_offset = entry_offset(entry);
  if (entry.size == 0) {
    // Occupies nothing; a replacement file for it is never looked for.
    entry.offset_pad = static_cast<uint32_t>(start);
    return {};
  }
  if (replacement) {
    print_format("\n+ %s", replacement->path.c_str());
    Failure f = replacement->form.stream ? write_encoded_replacement(w, entry)
                                         : write_stored_replacement(w, entry, *replacement);
    if (f) return f;
  } else {
    if (!plat_seek(w.bin.get(), old_offset)) return Failure::cant_read(w.bin.path);
    if (Failure f =
            copy_range(entry.size, w.bin.get(), w.bin.path, w.out.file(), w.out.path(), w.buffer)) {
      return f;
    }
  }
  const uint64_t size = entry.size;
  const uint32_t pad = pad_after(start, size);
  w.new_length = start + size + pad;
  // A compressed replacement can grow past what the early check assumed.
  if (w.new_length >= kNewBinLimit) return bin_too_large(w.out.path());
  entry.offset_pad = static_cast<uint32_t>(start) + pad;
  if (!write_zeros(w.out.file(), pad)) return Failure::cant_write(w.out.path());
  return {};
}

// Everything up to the finished new BIN and TBL; the caller commits them.
Failure write_new_pair(const std::string& bin_path, const std::string& tbl_path,
                       OpenedArchive& archive, OutputFile& new_bin, OutputFile& new_tbl,
                       unsigned threads, PackPlan& plan) {
  const std::string base = base_name_of(bin_path);
  std::vector<ArchiveEntry>& entries = archive.entries;
  for (const std::string* output : {&new_bin.path(), &new_tbl.path()}) {
    for (const std::string* input : {&bin_path, &tbl_path}) {
      if (Failure f = overwrites(*output, *input)) return f;
    }
  }
  if (Failure f = check_pack_outputs(new_bin.path(), new_tbl.path())) return f;
  if (Failure f = check_entries(entries, archive.bin_length, bin_path)) return f;

  // Decide what to write: each entry's replacement, if it has one. The
  // replacements start encoding as the plan takes them.
  ReplacementLoading loading;
  // A stream's sizes are 32-bit: content or a stream past that would make a
  // BIN that no TBL can index.
  const Failure too_large = bin_too_large(new_bin.path());
  const ReplacementLimit limit{UINT32_MAX, too_large, too_large};
  replacement_loading_start(loading, threads);
  // A stored replacement is copied by the writer itself.
  auto on_taken = [&](const PlannedReplacement& r) {
    if (r.form.stream) replacement_loading_add(loading, {r.path, r.form, r.length, limit});
  };
  if (Failure f = plan_pack(base, archive.bin, entries, plan, threads, on_taken)) return f;
  replacement_loading_complete(loading, threads);
  const std::vector<PlannedReplacement>& replacements = plan.taken;
  if (least_new_bin_length(entries, replacements) >= kNewBinLimit) {
    return bin_too_large(new_bin.path());
  }

  // The new BIN, strictly sequentially, in index order, while the workers
  // encode the replacements ahead.
  if (Failure f = new_bin.create()) return f;
  PackWriter writer{archive.bin, new_bin, loading};
  size_t next = 0;
  Progress progress(entry_count(entries), ProgressUnit::Entries);
  for (size_t i = 0; i < entry_count(entries); ++i) {
    progress_add(progress, 1, entries[i].size);
    const PlannedReplacement* replacement = nullptr;
    if (next < replacements.size() && replacements[next].index == i) {
      replacement = &replacements[next++];
    }
    if (Failure f = write_entry(writer, entries[i], replacement)) return f;
  }
  work_queue_stop(loading.results.queue);
  if (Failure f = new_bin.close()) return f;
  const uint64_t new_length = writer.new_length;
  if (!entries.empty()) entries.back().offset_pad = static_cast<uint32_t>(new_length);
  archive.tbl.file.reset();

  // The new TBL, only once the new BIN is complete.
  if (plat_same_entry(new_tbl.path().c_str(), new_bin.path().c_str())) {
    return overwrites_new_bin(new_tbl.path(), new_bin.path());
  }
  if (Failure f = new_tbl.create()) return f;
  std::vector<uint8_t> records;
  records.reserve(entries.size() * kTblRecordSize);
  for (const ArchiveEntry& e : entries) append_tbl_record(records, {e.offset_pad, e.data_word});
  if (!write_all(new_tbl.file(), records)) return Failure::cant_write(new_tbl.path());
  return new_tbl.close();
}

}  // namespace

bool pack_archive(const std::string& bin_path, const std::string& tbl_path, unsigned threads) {
  OpenedArchive archive;
  if (Failure f = open_archive(bin_path, tbl_path, archive)) {
    print_failure(f);
    return false;
  }
  // Two packs of one BIN write one new pair, and the second's recovery
  // would take the first's commit, under way, for an interrupted one.
  if (plat_claim_file(archive.bin.get()) == FileClaim::Busy) {
    print_failure(pack_running(bin_path));
    return false;
  }
  std::string recovered;
  if (Failure f = recover_pair(new_output_path(bin_path), new_output_path(tbl_path), recovered)) {
    print_failure(f);
    return false;
  }
  print_text(recovered);
  print_text("\nPlease wait...\n");
  if (Failure f = probe_archive(archive, threads)) {
    print_failure(f);
    return false;
  }
  // Written under temporary names and removed again unless both are
  // complete, so that a failed or killed pack leaves an earlier pair as it
  // was and never a partial one.
  OutputFile new_bin(new_output_path(bin_path));
  OutputFile new_tbl(new_output_path(tbl_path));
  PackPlan plan;
  Failure f = write_new_pair(bin_path, tbl_path, archive, new_bin, new_tbl, threads, plan);
  if (!f) f = commit_pair(new_bin, new_tbl);
  print_failure(f);
  if (!f) print_rebuild_passed_over(plan.dir, plan.passed_over);
  return !f;
}
