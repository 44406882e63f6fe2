// The TBL index of a BIN archive and the entry table both handlers build
// from it, with the probe that finds SLZ-compressed entries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file_io.h"

// One 8-byte TBL record. The TBL is an array of them with no header; the last
// one is the terminator that only marks where the last entry's data ends.
struct TblRecord {
  uint32_t offset_pad = 0;  // bits 6..31: start in the BIN; bits 0..5: zero bytes after the data
  uint32_t data_word = 0;   // bytes 5..8 of the stored data (an SLZ stream's unpacked size)
};

constexpr size_t kTblRecordSize = 8;
constexpr uint32_t kPadMask = 63;  // entries start on 64-byte boundaries

TblRecord load_tbl_record(const uint8_t* p);
void append_tbl_record(std::vector<uint8_t>& out, const TblRecord& record);

// One row per TBL record, the terminator's included.
struct ArchiveEntry {
  uint32_t offset_pad = 0;
  uint32_t data_word = 0;
  uint32_t offset = 0;  // offset_pad with the pad bits cleared
  // offset(next) - offset - pad. Held in 64 bits so that only decreasing
  // offsets make it negative and entries of 2 GiB and more keep their size.
  int64_t size = 0;
  uint32_t pad = 0;
  int32_t slz_type = 0;     // meaningful only when compressed
  bool compressed = false;  // an SLZ stream fills the stored data exactly
  std::string path;         // unpack: output path; pack: replacement file
};

// Reads the whole TBL from its start: length / 8 rows, a shorter remainder
// ignored. Fills offset, pad and the size of every row but the last. False
// when the file cannot be read (the caller reports it).
bool load_archive_index(FILE* tbl, std::vector<ArchiveEntry>& entries);

// Number of entries described by a table: every row but the terminator.
inline size_t entry_count(const std::vector<ArchiveEntry>& entries) {
  return entries.empty() ? 0 : entries.size() - 1;
}

// Marks every non-empty entry whose first bytes form an SLZ header of type 0,
// 1 or 3 that exactly fills its stored size. Moves the BIN position. False on
// a read error (not on the end of the file, which makes an entry stored).
bool probe_compression(FILE* bin, std::vector<ArchiveEntry>& entries);

// Where an entry's stored data lies relative to the BIN. A damaged TBL can
// describe entries that cannot be read: the handlers report those.
enum class EntryExtent { Empty, Inside, NegativeSize, PastEnd };

EntryExtent entry_extent(const ArchiveEntry& entry, uint64_t bin_length);

// Why entry `index` cannot be read, naming the file at fault; None when it
// is empty or lies inside the BIN.
Failure entry_extent_failure(const ArchiveEntry& entry, size_t index, uint64_t bin_length,
                             const std::string& bin_path, const std::string& tbl_path);

// A BIN/TBL pair opened and indexed, entries probed.
struct OpenedArchive {
  FilePtr tbl;
  FilePtr bin;
  uint64_t bin_length = 0;
  std::vector<ArchiveEntry> entries;
};

// The start both handlers share: opens the TBL, then the BIN, loads the
// index, prints the handler's `progress` line and probes the entries.
Failure open_archive(const std::string& bin_path, const std::string& tbl_path, const char* progress,
                     OpenedArchive& archive);
