// Reading entries from a BIN and reporting what failed, shared by both
// handlers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_index.h"
#include "common/file_io.h"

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
