// A replacement or resource directory, listed once when a rebuild or check
// begins. The lookup of replacement files and the lines about everything
// else in it both work from this one listing, so that what check says and
// what pack or mglk do cannot part.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/failure.h"

// What the lookup refuses in a replacement or resource directory, the same
// for archives and containers: each would take one edit and drop another.
inline constexpr FailureKind kTwoFilesForEntry{"\nTwo files for one entry: %s and %s",
                                               FailureArgs::PathOther};
inline constexpr FailureKind kTwoFilesForPiece{"\nTwo files for one piece: %s and %s",
                                               FailureArgs::PathOther};
inline constexpr FailureKind kEmptyReplacement{
    "\nReplacement %s is empty, and the data it would replace is not", FailureArgs::Path};

inline Failure two_files_for_entry(std::string first, std::string second) {
  return {.kind = &kTwoFilesForEntry, .path = std::move(first), .other = std::move(second)};
}
inline Failure two_files_for_piece(std::string first, std::string second) {
  return {.kind = &kTwoFilesForPiece, .path = std::move(first), .other = std::move(second)};
}
inline Failure empty_replacement(std::string path) {
  return {.kind = &kEmptyReplacement, .path = std::move(path)};
}

enum class DirState {
  Listed,
  Missing,     // no such folder
  NotFolder,   // something that is no folder has its name
  Unreadable,  // a folder whose names cannot all be listed or whose files cannot be reached
};

struct DirName {
  std::string name;  // as the directory holds it
  bool folder = false;
};

struct DirSnapshot {
  std::string path;
  DirState state = DirState::Missing;
  std::vector<DirName> names;  // sorted by their bytes
  // name_key of every name; a name without one makes any name possible.
  std::unordered_set<std::string> keys;
  bool unkeyed = false;
  // When it is no folder: folders beside it whose names differ from its own
  // in case only, as they are spelled there (sub/data_files for
  // sub/DATA_FILES).
  std::vector<std::string> case_variants;
};

// `threads` other than 1 looks at the names on that many threads (0: one
// per core); the snapshot is the same.
DirSnapshot snapshot_dir(const std::string& path, unsigned threads = 1);

// CantReadDir when the directory is a folder that cannot be read: every
// edit in it would be dropped, so pack, mglk and check all stop on it.
Failure dir_failure(const DirSnapshot& dir);

// The key under which the host takes two file names for one (see
// plat_name_key); empty when the host cannot tell.
std::string name_key(std::string_view name);

// True when the host may open the file of one name by the other: equal
// keys, or a name it cannot key.
bool same_name(std::string_view a, std::string_view b);

// False only when no file named `file_name` can open in the directory: the
// lookup opens only the names that may be there.
bool may_hold(const DirSnapshot& dir, std::string_view file_name);

// Something a rebuild passes over, and why. Lines about the directory
// itself (it is missing) are notes, not things passed over; names beside
// it (a file in its place, a folder of its name in another case) and names
// in it are passed over.
enum class PassedWhere { Note, Beside, Inside };
struct PassedOver {
  std::string path;
  std::string why;
  PassedWhere where = PassedWhere::Inside;
};

// Runs look_up(item, worker) for items 0..count-1 on `threads` threads (as
// work_queue_threads gives it; worker < threads), a few items a job: for
// lookups in a listing that each write their own slot, taken in order by
// the caller afterwards. An allocation failure in a lookup is thrown here,
// once every job has ended.
void run_lookups(unsigned threads, size_t count,
                 const std::function<void(size_t item, size_t worker)>& look_up);

// The same, with `settle(item)` called on the calling thread for each item
// in order as soon as its lookup is done, while later lookups still run: a
// caller can act on the first results before the last are in. A settle
// that returns false stops there: no later item is settled, and the
// lookups under way end before this returns. An allocation failure is
// thrown when the items before it are settled.
void run_lookups(unsigned threads, size_t count,
                 const std::function<void(size_t item, size_t worker)>& look_up,
                 const std::function<bool(size_t item)>& settle);

// The lines for the directory itself: a note when it is missing, and what
// lies beside it in its place. `mode` is the rebuild that looks in it.
void pass_over_dir(const DirSnapshot& dir, const char* mode, std::vector<PassedOver>& out);

// Why a rebuild passes over the file `name` when it is an unfinished output
// of this program that a run ended before it was complete (see
// output_file.h): a temporary output, which can go, or a file of pack's
// commit, which the next pack puts right. Empty for any other name.
inline constexpr char kLeftoverReason[] = "left by an interrupted run; delete it";
inline constexpr char kPairLeftoverReason[] =
    "left by an interrupted pack; the next pack of its archive puts it right";
std::string leftover_reason(std::string_view name);

// Every name in the directory that is not one of the files `taken` (their
// paths, which the lookup formed, so that a name counts as taken when it
// may be the same name and is the same file): folders with the folder
// reason, leftovers with leftover_reason, other files with `why` of their
// name.
void pass_over_names(const DirSnapshot& dir, const char* mode,
                     const std::vector<const std::string*>& taken,
                     const std::function<std::string(const std::string& name)>& why,
                     std::vector<PassedOver>& out);

// "\n+ NAME: WHAT" for a file the rebuild will take.
void print_taken(const std::string& name, const std::string& what);

// "\n- NAME: WHY" for each of `passed` (notes too when `notes` is set).
// Returns how many were inside the directory.
uint64_t print_passed_over(const std::vector<PassedOver>& passed, bool notes);

// After a rebuild from `dir`, "\n- NAME: WHY" for everything it passed
// over in and beside the directory, then "\nDIR: passed over N"; nothing
// when it passed over nothing, so that a clean directory gives only the
// "+" lines.
void print_rebuild_passed_over(const std::string& dir, const std::vector<PassedOver>& passed);

// "how SLZ-stored content is stored again": "re-encoded with SLZ type T" or
// "taken as it is".
std::string stored_again(bool stream, int type);

// "1 entry", "2 entries": a count and its noun, in the singular for one.
std::string count_of(uint64_t count, const char* one, const char* many);

// "\nDIR: taken T, not taken N".
void print_dir_summary(const std::string& dir, uint64_t taken, uint64_t not_taken);
