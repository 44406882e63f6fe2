// Reading entries from a BIN and reporting what failed, shared by both
// handlers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_index.h"
#include "archive/classify.h"
#include "common/files.h"
#include "slz/slz.h"

// Reads `count` bytes of `f` from the absolute position `offset` into `out`.
bool read_at(FILE* f, uint64_t offset, size_t count, std::vector<uint8_t>& out);

// The category unpack gives a non-empty entry that lies inside the BIN,
// and its content length (a compressed entry's from its header). Reads only
// the sample the classifier looks at, decoding a compressed entry only as
// far as the sample reaches; `sample` is the caller's buffer, reused. False
// on a read failure (the caller reports it). Reads with plat_read_at, one
// call per stretch, so the BIN position does not move.
bool classify_entry(FILE* bin, const ArchiveEntry& entry, std::vector<uint8_t>& sample,
                    const ContentCategory*& category, uint32_t& content_length);

// Decodes a compressed entry a piece at a time, straight from the BIN,
// giving the decoded bytes to `write` in order. Reads with plat_read_at, so
// any thread may call it.
SlzChunkStatus decode_entry(FILE* bin, const ArchiveEntry& entry, SlzChunkScratch& scratch,
                            const SlzOutputWriter& write);

// Prints the message for a copy_range failure from `source` to `destination`.
void report_copy_failure(CopyStatus status, const std::string& source,
                         const std::string& destination);

// A BIN/TBL pair opened and indexed, entries probed.
struct OpenedArchive {
  FilePtr tbl;
  FilePtr bin;
  uint64_t bin_length = 0;
  std::vector<ArchiveEntry> entries;
};

// The start both handlers share: opens the TBL, then the BIN, loads the
// index, prints `progress` and probes the entries. Prints what failed.
bool open_archive(const std::string& bin_path, const std::string& tbl_path, const char* progress,
                  OpenedArchive& archive);
