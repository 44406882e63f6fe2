// What mglk decides before it writes anything: the file each entry or
// piece takes, in the order of the rebuild, how it is stored again, and why
// every other file or folder of the resource directory is passed over.
// mglk carries the plan out; check prints it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/dir_snapshot.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "mglk/mglk_layout.h"
#include "mglk/nested_pack.h"
#include "mglk/resource_files.h"
#include "stored/stored.h"

struct PlannedResource {
  int number = 0;
  std::optional<int> piece;
  std::string name;
  uint64_t length = 0;
  StoredForm form;  // the old entry's or piece's
};

// An entry as the plan found it: its kind, and a nested pack's pieces.
struct PlannedEntry {
  EntryKind kind = EntryKind::Plain;
  std::vector<NestedPiece> pieces;
};

struct MglkPlan {
  std::string dir;                      // the resource directory
  std::vector<PlannedResource> taken;   // in the order the rebuild takes them
  std::vector<PassedOver> passed_over;  // in the order check lists them
  std::vector<PlannedEntry> entries;    // by number, up to stop_entry
  // A nested pack whose table cannot be read ends the plan: the rebuild
  // fails with `stop` when it reaches that entry, having written those
  // before, and nothing in the directory is judged.
  Failure stop;
  int stop_entry = -1;
};

// The entry of number `n`: indexed ones first, then chained ones.
const MglkEntry& entry_of_number(const MglkLayout& layout, size_t n);

// Plans the rebuild of the container `names` names, open as `container`
// with `layout`. A resource directory that cannot be read, and a file the
// rebuild would take that is there and does not open, fail the plan.
// `threads` other than 1 looks the files up on that many threads (0: one
// per core); the plan, and the failure (the first in the rebuild's order),
// are those of one thread. `on_taken`, when given, is called for each file
// as it joins plan.taken, in order, on the calling thread, and may start
// work on it; the lookups of later files may still be under way.
Failure plan_mglk(const InputFile& container, const MglkLayout& layout, const ResourceNames& names,
                  MglkPlan& plan, unsigned threads = 1,
                  const std::function<void(const PlannedResource&)>& on_taken = {});

// "entry N" or "piece K of entry N".
std::string what_it_is_for(int number, std::optional<int> piece);
