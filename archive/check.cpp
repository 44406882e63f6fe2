// check: everything pack would do with a BIN/TBL pair and its replacement
// directory, without writing anything: pack's own plan, printed. The
// archive itself is checked as far as pack and unpack rely on it: every
// entry inside the BIN, every SLZ stream complete.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_index.h"
#include "archive/archive_paths.h"
#include "archive/pack_outputs.h"
#include "archive/pack_plan.h"
#include "common/console.h"
#include "common/dir_snapshot.h"
#include "common/failure.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/progress.h"
#include "slz/slz.h"
#include "stored/stored.h"

bool check_archive(const std::string& bin_path, const std::string& tbl_path) {
  const std::string base = base_name_of(bin_path);
  OpenedArchive archive;
  Failure opened = open_archive(bin_path, tbl_path, archive);
  if (!opened) opened = probe_archive(archive);
  if (Failure f = opened) {
    print_failure(f);
    return false;
  }
  std::vector<ArchiveEntry>& entries = archive.entries;
  bool ok = true;

  // The replacement directory: pack's own plan. A file that is there and
  // cannot be read fails pack here, and check with it: what pack would take
  // after it is not known.
  PackPlan plan;
  if (Failure f = plan_pack(base, archive.bin, entries, plan)) {
    print_failure(f);
    return false;
  }
  for (const PlannedReplacement& r : plan.taken) {
    print_taken(r.path, "entry " + std::to_string(r.index) + ", " +
                            stored_again(r.form.stream, r.form.type));
  }
  const uint64_t not_taken = print_passed_over(plan.passed_over, true);
  if (!plan.passed_over.empty()) ok = false;

  // What pack refuses before it writes anything.
  const std::string new_bin = new_output_path(bin_path);
  const std::string new_tbl = new_output_path(tbl_path);
  for (const std::string* output : {&new_bin, &new_tbl}) {
    for (const std::string* input : {&bin_path, &tbl_path}) {
      if (Failure f = overwrites(*output, *input)) {
        print_failure(f);
        ok = false;
      }
    }
  }
  if (Failure f = check_pack_outputs(new_bin, new_tbl)) {
    print_failure(f);
    ok = false;
  }

  // The archive itself: every entry inside the BIN, every stream complete.
  uint64_t unreadable = 0;
  uint64_t streams = 0;
  uint64_t damaged = 0;
  RangeScratch scratch;
  const ContentSink discard = [](std::span<const uint8_t>) { return Failure(); };
  Progress progress(entry_count(entries), ProgressUnit::Entries);
  for (size_t i = 0; i < entry_count(entries); ++i) {
    const ArchiveEntry& entry = entries[i];
    progress_add(progress, 1, entry.size);
    if (entry.size == 0) continue;
    if (Failure f = check_entry_extent(entry, i, archive.bin_length, bin_path)) {
      print_failure(f);
      ++unreadable;
      continue;
    }
    if (!entry.compressed) continue;
    ++streams;
    const InputRange range{archive.bin, entry_offset(entry), entry.size, true, static_cast<int>(i)};
    if (Failure f = decode_range(range, discard, scratch)) {
      print_failure(f);
      if (!f.is(kDamagedEntryStream)) return false;
      ++damaged;
    }
  }
  if (unreadable > 0 || damaged > 0) ok = false;
  // Only with every entry inside does pack get as far as this test.
  if (unreadable == 0 && least_new_bin_length(entries, plan.taken) >= kNewBinLimit) {
    print_failure(bin_too_large(new_bin));
    ok = false;
  }

  print_dir_summary(plan.dir, plan.taken.size(), not_taken);
  print_format("\n%s: entries %" PRIu64 ", unreadable %" PRIu64 ", SLZ streams %" PRIu64
               ", damaged %" PRIu64,
               bin_path.c_str(), uint64_t{entry_count(entries)}, unreadable, streams, damaged);
  return ok;
}
