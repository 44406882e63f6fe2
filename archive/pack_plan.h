// What pack decides before it writes anything, shared with check, so that
// check reports exactly pack's decisions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_index.h"
#include "common/failure.h"

// Offsets in the new TBL are 32-bit, the terminator's (the BIN length) too.
constexpr uint64_t kNewBinLimit = uint64_t{1} << 32;

// A new file written over an input would destroy it while it is read (the
// new TBL of `pack new_D.TBL D.TBL` is the BIN): OverwritesInput when
// `output` and `input` are one file.
Failure overwrites(const std::string& output, const std::string& input);

// An entry's replacement file, found before anything is written. Only the
// replaced entries have one, so the table itself holds no names.
struct PlannedReplacement {
  size_t index = 0;
  std::string path;
  uint64_t length = 0;
};

// The replacement of each non-empty entry that has one, in index order: the
// first of the eighteen names that is there and is no directory. One that
// is there and does not open fails the run before anything is written, as
// does a replacement directory that cannot be read: the edit is never
// dropped in silence.
Failure find_replacements(const std::string& base, const std::vector<ArchiveEntry>& entries,
                          std::vector<PlannedReplacement>& found);

// The new BIN's length if every entry took the least room it can: a
// compressed replacement takes at least a header. Lets a BIN that is sure to
// outgrow its index fail before anything is written.
uint64_t least_new_bin_length(const std::vector<ArchiveEntry>& entries,
                              const std::vector<PlannedReplacement>& replacements);
