// check for a container: everything mglk would do with it and its resource
// directory, without writing anything: mglk's own plan, printed. Every SLZ
// entry and piece is decoded to its end.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/dir_snapshot.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/progress.h"
#include "mglk/mglk.h"
#include "mglk/mglk_failure.h"
#include "mglk/mglk_layout.h"
#include "mglk/mglk_plan.h"
#include "mglk/resource_files.h"
#include "stored/stored.h"
#include "stored/stored_failure.h"

namespace {

// Decodes every stream of the container, entries and pieces as the plan
// found them. Damage is collected, to be reported after the directory, as
// for an archive; any other failure ends the check.
Failure decode_streams(const InputFile& container, const MglkLayout& layout, const MglkPlan& plan,
                       uint64_t& streams, std::vector<Failure>& damaged) {
  RangeScratch scratch;
  const ContentSink discard = [](std::span<const uint8_t>) { return Failure(); };
  Progress progress(plan.entries.size(), ProgressUnit::Entries);
  for (size_t n = 0; n < plan.entries.size(); ++n) {
    const MglkEntry& entry = entry_of_number(layout, n);
    progress_add(progress, 1, entry.length);
    const int number = static_cast<int>(n);
    const uint64_t offset = static_cast<uint64_t>(entry.offset);
    if (entry.kind == EntryKind::Slz) {
      ++streams;
      Failure f = decode_range({container, offset, entry.length, true, number}, discard, scratch);
      if (!f) continue;
      if (!f.is(kDamagedEntryStream)) return f;
      damaged.push_back(std::move(f));
      continue;
    }
    const std::vector<NestedPiece>& pieces = plan.entries[n].pieces;
    for (size_t k = 0; k < pieces.size(); ++k) {
      const NestedPiece& piece = pieces[k];
      if (piece.stream_size == 0) continue;
      ++streams;
      const InputRange range{container, offset + piece.offset, piece.stream_size, true, number};
      Failure f = decode_range(range, discard, scratch);
      if (!f) continue;
      if (!f.is(kDamagedEntryStream)) return f;
      damaged.push_back(damaged_piece_stream(container.path, number, static_cast<int>(k)));
    }
  }
  return {};
}

}  // namespace

bool check_container(const std::string& path) {
  const ResourceNames names = resource_names_of(path);
  InputFile container;
  MglkLayout layout;
  if (Failure f = open_mglk_container(path, container, layout)) {
    print_failure(f);
    return false;
  }
  // mglk's own plan: a file that is there and cannot be read, or a
  // directory that cannot, fails mglk before it writes anything.
  MglkPlan plan;
  if (Failure f = plan_mglk(container, layout, names, plan)) {
    print_failure(f);
    return false;
  }
  for (const PlannedResource& r : plan.taken) {
    print_taken(r.name, what_it_is_for(r.number, r.piece) + ", " +
                            stored_again(r.form.stream, r.form.type));
  }
  if (plan.stop) {
    print_failure(plan.stop);
    return false;
  }

  uint64_t streams = 0;
  std::vector<Failure> damaged;
  if (Failure f = decode_streams(container, layout, plan, streams, damaged)) {
    print_failure(f);
    return false;
  }
  const uint64_t not_taken = print_passed_over(plan.passed_over, true);
  // What mglk refuses before it writes anything: the new container is made
  // beside the old one, or beside the file its links lead to.
  bool replaceable = true;
  if (!plat_dir_writable(dir_of_file(plat_resolve_links(path.c_str())).c_str())) {
    print_failure(Failure::cant_open(path));
    replaceable = false;
  }
  for (const Failure& f : damaged) print_failure(f);
  print_dir_summary(plan.dir, plan.taken.size(), not_taken);
  print_format("\n%s: entries %" PRIu64 ", SLZ streams %" PRIu64 ", damaged %" PRIu64, path.c_str(),
               uint64_t{plan.entries.size()}, streams, uint64_t{damaged.size()});
  return replaceable && damaged.empty() && plan.passed_over.empty();
}
