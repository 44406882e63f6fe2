#include "archive/archive_index.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

#include "common/bytes.h"
#include "common/file_io.h"
#include "common/platform.h"
#include "common/work_queue.h"
#include "slz/slz.h"

TblRecord load_tbl_record(const uint8_t* p) { return {load_u32le(p), load_u32le(p + 4)}; }

void append_tbl_record(std::vector<uint8_t>& out, const TblRecord& record) {
  append_u32le(out, record.offset_pad);
  append_u32le(out, record.data_word);
}

namespace {

Failure load_rows(const InputFile& tbl_file, uint64_t bin_length, const std::string& bin_path,
                  std::vector<ArchiveEntry>& entries) {
  entries.clear();
  FILE* tbl = tbl_file.get();
  int64_t length = plat_file_length(tbl);
  // Only a failed look at the file leaves its length untold: never an
  // archive of no entries.
  if (length < 0) return Failure::cant_read(tbl_file.path);
  uint64_t rows = static_cast<uint64_t>(length) / kTblRecordSize;
  if (rows > kTblMaxRows) return index_too_large(tbl_file.path, bin_path);
  if (!plat_seek(tbl, 0)) return Failure::cant_read(tbl_file.path);

  // Reserved, not filled: only the rows read take memory, so a file that is
  // refused after a few records costs no more than they do.
  entries.reserve(static_cast<size_t>(rows));
  bool seen_data = false;
  uint8_t records[kTblRecordSize * 512];
  for (uint64_t i = 0; i < rows;) {
    const size_t batch =
        static_cast<size_t>(std::min<uint64_t>(rows - i, sizeof records / kTblRecordSize));
    if (!read_exact(tbl, records, batch * kTblRecordSize)) return Failure::cant_read(tbl_file.path);
    for (size_t k = 0; k < batch; ++k, ++i) {
      const TblRecord r = load_tbl_record(records + k * kTblRecordSize);
      ArchiveEntry e;
      e.offset_pad = r.offset_pad;
      e.data_word = r.data_word;
      if (i > 0) {
        ArchiveEntry& prev = entries.back();
        const uint64_t prev_end = uint64_t{entry_offset(prev)} + entry_pad(prev);
        if (entry_offset(e) < prev_end) {
          return index_ends_before_start(tbl_file.path, bin_path,
                                         static_cast<int>(entries.size() - 1));
        }
        prev.size = static_cast<uint32_t>(entry_offset(e) - prev_end);
        if (prev.size > 0 && !seen_data) {
          if (entry_offset(prev) >= bin_length)
            return index_starts_past_end(tbl_file.path, bin_path,
                                         static_cast<int>(entries.size() - 1));
          seen_data = true;
        }
      }
      entries.push_back(e);
    }
  }
  if (!seen_data && entry_count(entries) > 0 && bin_length > 0) {
    return index_all_empty(tbl_file.path, bin_path);
  }
  return {};
}

}  // namespace

Failure load_archive_index(const InputFile& tbl_file, uint64_t bin_length,
                           const std::string& bin_path, std::vector<ArchiveEntry>& entries) {
  // The table is what the index costs, up to 1 GiB: a failure to hold it
  // names the TBL rather than the mode's first file.
  try {
    return load_rows(tbl_file, bin_length, bin_path, entries);
  } catch (const std::bad_alloc&) {
    entries = std::vector<ArchiveEntry>();
    return Failure::no_memory(tbl_file.path);
  }
}

namespace {

// Entries whose heads one probing job reads: thousands of entries of a few
// system calls each are shared out in batches, not one at a time.
constexpr size_t kProbeBatch = 64;

}  // namespace

void probe_entry_head(std::span<const uint8_t> head, ArchiveEntry& e) {
  // A header cut short by the end of the BIN cannot fill the entry: stored.
  const std::optional<uint8_t> type = slz_probe_fill(head, e.size);
  if (type) e.slz_type = *type;
  e.compressed = type.has_value();
}

bool probe_compression(FILE* bin, std::vector<ArchiveEntry>& entries, unsigned threads) {
  // Only the end of the BIN may cut a header short: a read that stops
  // before it failed, and must not make an entry stored.
  const int64_t length = plat_file_length(bin);
  if (length < 0) return false;
  if (threads != 1) {
    // A few bytes at each entry, read where they lie by every core at once:
    // one reader would wait for each in turn.
    const size_t count = entry_count(entries);
    const size_t jobs = (count + kProbeBatch - 1) / kProbeBatch;
    std::atomic<bool> failed{false};
    work_queue_run_all(threads, jobs, [&](size_t job, size_t) {
      const size_t end = std::min(count, (job + 1) * kProbeBatch);
      for (size_t i = job * kProbeBatch; i < end; ++i) {
        ArchiveEntry& e = entries[i];
        if (e.size == 0) continue;
        uint8_t header[kSlzHeaderSize];
        const size_t got = plat_read_at(bin, entry_offset(e), header, sizeof header);
        // Short only at the end of the file, or on a read error.
        if (got < sizeof header && entry_offset(e) + got < static_cast<uint64_t>(length)) {
          failed = true;
        }
        probe_entry_head({header, got}, e);
      }
    });
    return !failed;
  }
  for (size_t i = 0; i < entry_count(entries); ++i) {
    ArchiveEntry& e = entries[i];
    if (e.size == 0) continue;
    if (!plat_seek(bin, entry_offset(e))) return false;
    uint8_t header[kSlzHeaderSize];
    size_t got = 0;
    if (!read_up_to(bin, header, sizeof header, got)) return false;
    const uint64_t left =
        static_cast<uint64_t>(length) - std::min<uint64_t>(entry_offset(e), length);
    if (got < std::min<uint64_t>(sizeof header, left)) return false;
    probe_entry_head({header, got}, e);
  }
  return true;
}

bool entry_past_end_of(const ArchiveEntry& entry, uint64_t bin_length) {
  return entry.size != 0 && uint64_t{entry_offset(entry)} + entry.size > bin_length;
}

Failure check_entry_extent(const ArchiveEntry& entry, size_t index, uint64_t bin_length,
                           const std::string& bin_path) {
  if (!entry_past_end_of(entry, bin_length)) return {};
  return entry_past_end(bin_path, static_cast<int>(index));
}

Failure open_archive(const std::string& bin_path, const std::string& tbl_path,
                     OpenedArchive& archive) {
  if (Failure f = open_input(tbl_path, archive.tbl)) return f;
  if (Failure f = open_input(bin_path, archive.bin)) return f;
  // Every read seeks first and then takes a known count, so a stream buffer
  // would only be refilled and copied through.
  std::setvbuf(archive.bin.get(), nullptr, _IONBF, 0);
  const int64_t length = plat_file_length(archive.bin.get());
  if (length < 0) return Failure::cant_read(bin_path);
  archive.bin_length = static_cast<uint64_t>(length);
  return load_archive_index(archive.tbl, archive.bin_length, bin_path, archive.entries);
}

Failure probe_archive(OpenedArchive& archive, unsigned threads) {
  if (probe_compression(archive.bin.get(), archive.entries, threads)) return {};
  return Failure::cant_read(archive.bin.path);
}
