#include "archive/archive_index.h"

#include <algorithm>
#include <climits>

#include "common/bytes.h"
#include "common/console.h"
#include "common/file_io.h"
#include "common/platform.h"
#include "slz/slz.h"

TblRecord load_tbl_record(const uint8_t* p) { return {load_u32le(p), load_u32le(p + 4)}; }

void append_tbl_record(std::vector<uint8_t>& out, const TblRecord& record) {
  append_u32le(out, record.offset_pad);
  append_u32le(out, record.data_word);
}

IndexResult load_archive_index(FILE* tbl, uint64_t bin_length, std::vector<ArchiveEntry>& entries) {
  entries.clear();
  int64_t length = plat_file_length(tbl);
  if (length < 0) return {};  // a length the host cannot tell gives no rows
  uint64_t rows = static_cast<uint64_t>(length) / kTblRecordSize;
  // Entry indices are printed as int in names and messages.
  if (rows > static_cast<uint64_t>(INT_MAX)) return {IndexStatus::ReadFailed};
  if (!plat_seek(tbl, 0)) return {IndexStatus::ReadFailed};

  // Reserved, not filled: only the rows read take memory, so a file that is
  // refused after a few records costs no more than they do.
  entries.reserve(static_cast<size_t>(rows));
  bool seen_data = false;
  uint8_t records[kTblRecordSize * 512];
  for (uint64_t i = 0; i < rows;) {
    const size_t batch =
        static_cast<size_t>(std::min<uint64_t>(rows - i, sizeof records / kTblRecordSize));
    if (!read_exact(tbl, records, batch * kTblRecordSize)) return {IndexStatus::ReadFailed};
    for (size_t k = 0; k < batch; ++k, ++i) {
      const TblRecord r = load_tbl_record(records + k * kTblRecordSize);
      ArchiveEntry e;
      e.offset_pad = r.offset_pad;
      e.data_word = r.data_word;
      if (i > 0) {
        ArchiveEntry& prev = entries.back();
        const uint64_t prev_end = uint64_t{entry_offset(prev)} + entry_pad(prev);
        if (entry_offset(e) < prev_end) return {IndexStatus::EndsBeforeStart, entries.size() - 1};
        prev.size = static_cast<uint32_t>(entry_offset(e) - prev_end);
        if (prev.size > 0 && !seen_data) {
          if (entry_offset(prev) >= bin_length)
            return {IndexStatus::StartsPastEnd, entries.size() - 1};
          seen_data = true;
        }
      }
      entries.push_back(e);
    }
  }
  return {};
}

Failure index_failure(const IndexResult& result, const std::string& bin_path,
                      const std::string& tbl_path) {
  const int entry = static_cast<int>(result.entry);
  switch (result.status) {
    case IndexStatus::Ok:
      break;
    case IndexStatus::ReadFailed:
      return failure(FailureKind::CantRead, tbl_path);
    case IndexStatus::EndsBeforeStart:
      return {FailureKind::IndexEndsBeforeStart, tbl_path, entry, -1, bin_path};
    case IndexStatus::StartsPastEnd:
      return {FailureKind::IndexStartsPastEnd, tbl_path, entry, -1, bin_path};
  }
  return {};
}

namespace {

// Reads up to `count` bytes; fewer only at the end of the file.
bool read_up_to(FILE* f, uint8_t* data, size_t count, size_t& got) {
  got = std::fread(data, 1, count, f);
  if (got == count) return true;
  bool error = std::ferror(f) != 0;
  std::clearerr(f);
  return !error;
}

}  // namespace

bool probe_compression(FILE* bin, std::vector<ArchiveEntry>& entries) {
  for (size_t i = 0; i < entry_count(entries); ++i) {
    ArchiveEntry& e = entries[i];
    if (e.size == 0) continue;
    if (!plat_seek(bin, entry_offset(e))) return false;
    uint8_t header[kSlzHeaderSize];
    size_t got = 0;
    if (!read_up_to(bin, header, sizeof header, got)) return false;
    // A header cut short by the end of the BIN cannot fill the entry: stored.
    const std::optional<uint8_t> type = slz_probe_fill({header, got}, e.size);
    if (type) e.slz_type = *type;
    e.compressed = type.has_value();
  }
  return true;
}

EntryExtent entry_extent(const ArchiveEntry& entry, uint64_t bin_length) {
  if (entry.size == 0) return EntryExtent::Empty;
  if (uint64_t{entry_offset(entry)} + entry.size > bin_length) return EntryExtent::PastEnd;
  return EntryExtent::Inside;
}

Failure entry_extent_failure(const ArchiveEntry& entry, size_t index, uint64_t bin_length,
                             const std::string& bin_path) {
  if (entry_extent(entry, bin_length) != EntryExtent::PastEnd) return {};
  return {FailureKind::EntryPastEnd, bin_path, static_cast<int>(index)};
}

Failure open_archive(const std::string& bin_path, const std::string& tbl_path, const char* progress,
                     OpenedArchive& archive) {
  archive.tbl = open_file(tbl_path, "rb");
  if (!archive.tbl) return open_failure(tbl_path);
  archive.bin = open_file(bin_path, "rb");
  if (!archive.bin) return open_failure(bin_path);
  // Every read seeks first and then takes a known count, so a stream buffer
  // would only be refilled and copied through.
  std::setvbuf(archive.bin.get(), nullptr, _IONBF, 0);
  const int64_t length = plat_file_length(archive.bin.get());
  if (length < 0) return failure(FailureKind::CantRead, bin_path);
  archive.bin_length = static_cast<uint64_t>(length);
  const IndexResult index =
      load_archive_index(archive.tbl.get(), archive.bin_length, archive.entries);
  if (Failure f = index_failure(index, bin_path, tbl_path)) return f;
  print_text(progress);
  if (!probe_compression(archive.bin.get(), archive.entries)) {
    return failure(FailureKind::CantRead, bin_path);
  }
  return {};
}
