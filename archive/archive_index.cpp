#include "archive/archive_index.h"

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

bool load_archive_index(FILE* tbl, std::vector<ArchiveEntry>& entries) {
  entries.clear();
  int64_t length = plat_file_length(tbl);
  if (length < 0) return true;  // a length the host cannot tell gives no rows
  uint64_t rows = static_cast<uint64_t>(length) / kTblRecordSize;
  // Entry indices are printed as int in names and messages.
  if (rows > static_cast<uint64_t>(INT_MAX)) return false;
  if (!plat_seek(tbl, 0)) return false;

  entries.resize(static_cast<size_t>(rows));
  uint8_t record[kTblRecordSize];
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!read_exact(tbl, record, sizeof record)) return false;
    ArchiveEntry& e = entries[i];
    TblRecord r = load_tbl_record(record);
    e.offset_pad = r.offset_pad;
    e.data_word = r.data_word;
    e.pad = r.offset_pad & kPadMask;
    e.offset = r.offset_pad - e.pad;
    if (i > 0) {
      ArchiveEntry& prev = entries[i - 1];
      prev.size = static_cast<int64_t>(e.offset) - prev.offset - prev.pad;
    }
  }
  return true;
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
    // Entries with a negative size are damaged; the handlers report them.
    if (e.size <= 0) continue;
    if (!plat_seek(bin, e.offset)) return false;
    uint8_t header[kSlzHeaderSize];
    size_t got = 0;
    if (!read_up_to(bin, header, sizeof header, got)) return false;
    // A header cut short by the end of the BIN cannot fill the entry: stored.
    if (got == 0) continue;
    uint8_t type = header[0];
    if (type != 0 && type != 1 && type != 3) continue;  // type 2 is never recognised
    e.slz_type = type;
    if (got < 5 || (type == 0 && got < kSlzHeaderSize)) continue;
    uint64_t packed = load_u32le(header + 1);
    bool fills = packed + kSlzHeaderSize == static_cast<uint64_t>(e.size);
    if (type == 0) fills = fills && packed == load_u32le(header + 5);
    e.compressed = fills;
  }
  return true;
}

EntryExtent entry_extent(const ArchiveEntry& entry, uint64_t bin_length) {
  if (entry.size == 0) return EntryExtent::Empty;
  if (entry.size < 0) return EntryExtent::NegativeSize;
  if (entry.offset + static_cast<uint64_t>(entry.size) > bin_length) return EntryExtent::PastEnd;
  return EntryExtent::Inside;
}

Failure entry_extent_failure(const ArchiveEntry& entry, size_t index, uint64_t bin_length,
                             const std::string& bin_path, const std::string& tbl_path) {
  const int i = static_cast<int>(index);
  switch (entry_extent(entry, bin_length)) {
    case EntryExtent::Empty:
    case EntryExtent::Inside:
      break;
    case EntryExtent::NegativeSize:
      return {FailureKind::EntryEndsBeforeStart, tbl_path, i};
    case EntryExtent::PastEnd:
      return {FailureKind::EntryPastEnd, bin_path, i};
  }
  return {};
}

Failure open_archive(const std::string& bin_path, const std::string& tbl_path, const char* progress,
                     OpenedArchive& archive) {
  archive.tbl = open_file(tbl_path, "rb");
  if (!archive.tbl) return failure(FailureKind::CantOpen, tbl_path);
  archive.bin = open_file(bin_path, "rb");
  if (!archive.bin) return failure(FailureKind::CantOpen, bin_path);
  // Every read seeks first and then takes a known count, so a stream buffer
  // would only be refilled and copied through.
  std::setvbuf(archive.bin.get(), nullptr, _IONBF, 0);
  if (!load_archive_index(archive.tbl.get(), archive.entries)) {
    return failure(FailureKind::CantRead, tbl_path);
  }
  print_text(progress);
  const int64_t length = plat_file_length(archive.bin.get());
  if (length < 0 || !probe_compression(archive.bin.get(), archive.entries)) {
    return failure(FailureKind::CantRead, bin_path);
  }
  archive.bin_length = static_cast<uint64_t>(length);
  return {};
}
