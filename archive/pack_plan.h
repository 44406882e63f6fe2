// What pack decides before it writes anything: the file each replaced
// entry takes, how it is stored again, and why every other file or folder
// of the replacement directory is passed over. pack carries the plan out;
// check prints it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_index.h"
#include "common/dir_snapshot.h"
#include "common/failure.h"
#include "stored/stored.h"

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
  StoredForm form;  // the old entry's: an SLZ stream of its type, or as it is
};

struct PackPlan {
  std::string dir;                        // the replacement directory
  std::vector<PlannedReplacement> taken;  // in index order
  std::vector<PassedOver> passed_over;    // in the order check lists them
};

// Plans the pack of `entries`, read from `bin`, from the replacement
// directory of `base`. Each non-empty entry takes the one of its eighteen
// names that is there and is no directory. No edit is dropped in silence:
// the plan fails on a replacement directory that cannot be read, on a file
// that is there and does not open, on two files for one entry, and on an
// empty file for an entry whose content is not empty. `threads` other than
// 1 looks the files up on that many threads (0: one per core); the plan,
// and the failure (the first in index order), are those of one thread.
// `on_taken`, when given, is called for each file as the plan takes it, in
// index order, while later lookups may still run.
Failure plan_pack(const std::string& base, const InputFile& bin,
                  const std::vector<ArchiveEntry>& entries, PackPlan& plan, unsigned threads = 1,
                  const std::function<void(const PlannedReplacement&)>& on_taken = {});

// The new BIN's length if every entry took the least room it can: a
// compressed replacement takes at least a header. Lets a BIN that is sure to
// outgrow its index fail before anything is written.
uint64_t least_new_bin_length(const std::vector<ArchiveEntry>& entries,
                              const std::vector<PlannedReplacement>& replacements);
