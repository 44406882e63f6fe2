// The TBL index of a BIN archive and the entry table both handlers build
// from it, with the probe that finds SLZ-compressed entries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_failure.h"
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

// The most rows an index can have: an offset is one of the 2^26 64-byte
// boundaries below 4 GiB, and every entry that holds data starts on one of
// its own, so more rows could only be empty entries (and the terminator).
// A TBL longer than that is no index: 512 MiB and one record.
constexpr uint64_t kTblMaxRows = (uint64_t{1} << 26) + 1;

TblRecord load_tbl_record(const uint8_t* p);
void append_tbl_record(std::vector<uint8_t>& out, const TblRecord& record);

// One row per TBL record, the terminator's included, held in 16 bytes: a
// table of millions of rows costs tens of MiB, and names (output paths,
// replacement files) are formed from the row's index when they are needed.
struct ArchiveEntry {
  uint32_t offset_pad = 0;
  uint32_t data_word = 0;
  // offset(next) - offset - pad, the stored bytes; unset in the terminator.
  // Never negative in a table that loaded (see load_archive_index).
  uint32_t size = 0;
  uint8_t slz_type = 0;     // meaningful only when compressed
  bool compressed = false;  // an SLZ stream fills the stored data exactly
};

// Where the entry's stored data starts in the BIN, and the zero bytes after it.
inline uint32_t entry_offset(const ArchiveEntry& e) { return e.offset_pad & ~kPadMask; }
inline uint32_t entry_pad(const ArchiveEntry& e) { return e.offset_pad & kPadMask; }

// Reads the whole TBL from its start: length / 8 rows, a shorter remainder
// ignored; fills offset_pad, data_word and the size of every row but the
// last. The index is refused, as one that cannot belong to a BIN of
// `bin_length` bytes, when
//   - an entry ends before it starts (its end, pad included, lies past the
//     next entry's start): a TBL's records never go back, while any other
//     file read as one (a BIN given as the TBL, a file of another kind)
//     goes back within its first few records; or
//   - the first non-empty entry starts at or past the end of the BIN:
//     nothing of the index lies in it (a TBL given as the BIN, an empty or
//     wrong BIN); or
//   - it has entries, all of them empty, and the BIN is not empty (a file
//     of zeros); or
//   - it has more than kTblMaxRows rows, refused before any is read.
// A BIN merely cut short passes: the entries that fit are there, those past
// the end are the handlers' to report. The test runs as the records are
// read, so a huge file that is no index is refused after a few rows and
// never held. The failures name the TBL and the BIN `bin_path`: CantRead
// when the host fails to read the TBL, NoMemory naming the TBL when its
// table cannot be held.
Failure load_archive_index(const InputFile& tbl, uint64_t bin_length, const std::string& bin_path,
                           std::vector<ArchiveEntry>& entries);

// Number of entries described by a table: every row but the terminator.
inline size_t entry_count(const std::vector<ArchiveEntry>& entries) {
  return entries.empty() ? 0 : entries.size() - 1;
}

// Marks every non-empty entry whose first bytes form an SLZ header of type 0,
// 1 or 3 that exactly fills its stored size. Moves the BIN position. False on
// a read error, also one that ends a read before the end of the file (only
// that end makes a cut header stored).
// `threads` other than 1 reads on that many threads (0: one per core) with
// plat_read_at; the marks are the same.
bool probe_compression(FILE* bin, std::vector<ArchiveEntry>& entries, unsigned threads = 1);

// probe_compression for one non-empty entry, given its first bytes as far as
// the BIN holds them (kSlzHeaderSize are looked at): sets slz_type and
// compressed.
void probe_entry_head(std::span<const uint8_t> head, ArchiveEntry& entry);

// True when the entry's stored data reaches past the end of a BIN of
// `bin_length` bytes: a BIN cut short holds only some of its entries, and
// the handlers report the others.
bool entry_past_end_of(const ArchiveEntry& entry, uint64_t bin_length);

// EntryPastEnd for entry `index` when it reaches past the end of the BIN.
Failure check_entry_extent(const ArchiveEntry& entry, size_t index, uint64_t bin_length,
                           const std::string& bin_path);

// A BIN/TBL pair opened and indexed.
struct OpenedArchive {
  InputFile tbl;
  InputFile bin;
  uint64_t bin_length = 0;
  std::vector<ArchiveEntry> entries;
};

// The start every archive mode shares: opens the TBL, then the BIN, and
// loads the index, refusing one that cannot be the BIN's.
Failure open_archive(const std::string& bin_path, const std::string& tbl_path,
                     OpenedArchive& archive);

// probe_compression over the opened BIN on `threads` threads (1: the BIN's
// own stream); CantRead naming it.
Failure probe_archive(OpenedArchive& archive, unsigned threads = 1);
