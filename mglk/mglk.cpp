// mglk: rebuilds a container in place from its resource files. The new
// container is written whole to a temporary file of its own beside it, put
// on disk, and only then takes the old one's place in one step; until then
// the old container is only read, and on any failure it stays as it was.
#include "mglk/mglk.h"

#include <algorithm>
#include <utility>

#include "common/bytes.h"
#include "common/console.h"
#include "common/dir_snapshot.h"
#include "common/failure.h"
#include "common/output_file.h"
#include "common/platform.h"
#include "common/progress.h"
#include "common/sync_behind.h"
#include "common/work_queue.h"
#include "mglk/mglk_layout.h"
#include "mglk/mglk_plan.h"
#include "mglk/nested_pack.h"
#include "slz/slz.h"
#include "stored/stored.h"

namespace {

// Everything in front of the first entry is carried over: the header, both
// tables and whatever else lies there. An entry that starts inside the tables
// would be overwritten when they are patched, so the first entry never
// starts before their end; its table offset moves instead.
uint64_t front_length(const MglkLayout& layout) {
  const int32_t first =
      layout.indexed.empty() ? layout.middle_block.offset : layout.indexed.front().offset;
  return std::max<uint64_t>(static_cast<uint64_t>(first), tables_end(layout));
}

struct Rebuild {
  const InputFile& container;
  const ResourceNames& names;
  OutputFile& out;
  const std::string& out_name;  // the container, as it is named in a failure
  uint64_t position = 0;        // in the temporary file
  const MglkPlan& plan;
  ReplacementLoading& loading;
  CopyBuffer buffer{};
  size_t next_planned = 0;
  SyncBehind sync{};
};

// Where the rebuild put things, for the tables.
struct Placement {
  std::vector<uint32_t> indexed_offsets;  // from index_base
  std::vector<uint32_t> indexed_lengths;
  uint32_t block_offset = 0;  // from index_base
  std::vector<uint32_t> chained_lengths;
};

Failure stays_small(const Rebuild& r, uint64_t more) {
  if (r.position + more <= kMglkMaxSize) return {};
  return container_too_large(r.names.container);
}

// Copies `count` bytes of the old container from `from` to the end of the
// temporary file.
Failure copy_old_bytes(Rebuild& r, uint64_t from, uint64_t count) {
  if (Failure f = stays_small(r, count)) return f;
  if (!plat_seek(r.container.get(), from)) return Failure::cant_read(r.names.container);
  if (Failure f = copy_range(count, r.container.get(), r.names.container, r.out.file(), r.out_name,
                             r.buffer)) {
    return f;
  }
  r.position += count;
  sync_behind_wrote(r.sync, r.position);
  return {};
}

Failure append(Rebuild& r, std::span<const uint8_t> bytes, uint64_t zero_fill) {
  if (Failure f = stays_small(r, bytes.size() + zero_fill)) return f;
  if (!write_all(r.out.file(), bytes) ||
      !write_zeros(r.out.file(), static_cast<size_t>(zero_fill))) {
    return Failure::cant_write(r.out_name);
  }
  r.position += bytes.size() + zero_fill;
  sync_behind_wrote(r.sync, r.position);
  return {};
}

// The replacement of an entry or piece as the rebuild reaches it: the next
// planned one when it is this one's, printed "\n+ name" now.
TakenReplacement take_replacement(Rebuild& r, int number, std::optional<int> piece) {
  TakenReplacement taken;
  const std::vector<PlannedResource>& plan = r.plan.taken;
  if (r.next_planned >= plan.size() || plan[r.next_planned].number != number ||
      plan[r.next_planned].piece != piece) {
    return taken;
  }
  const size_t job = r.next_planned++;
  taken.name = plan[job].name;
  print_format("\n+ %s", taken.name.c_str());
  taken.loaded = ordered_results_take(r.loading.results, job);
  return taken;
}

// An entry's bytes in the new container: the replacement file encoded the
// way the old entry was stored, or the old bytes. The old bytes of a
// replaced whole entry are never read.
Failure build_entry(Rebuild& r, const MglkEntry& entry, int number, std::vector<uint8_t>& bytes) {
  const Failure cant_read = Failure::cant_read(r.names.container);
  // The plan could not read this nested pack: nothing after it was planned.
  if (number == r.plan.stop_entry) return r.plan.stop;
  if (entry.kind == EntryKind::Nested) {
    std::vector<uint8_t> pack;
    if (!read_entry_bytes(r.container.get(), entry, pack)) return cant_read;
    return rebuild_nested_pack(
        pack, r.names, number,
        [&](int piece, const StoredForm&) { return take_replacement(r, number, piece); }, bytes);
  }
  TakenReplacement taken = take_replacement(r, number, std::nullopt);
  if (!taken.name.empty()) {
    bytes = std::move(taken.loaded.stored);
    return taken.loaded.failure;
  }
  if (!read_entry_bytes(r.container.get(), entry, bytes)) return cant_read;
  return {};
}

Failure write_tables(Rebuild& r, const MglkLayout& layout, const Placement& placed) {
  uint8_t word[4];
  std::vector<uint8_t> chained_table;
  for (uint32_t length : placed.chained_lengths) append_u32le(chained_table, length);
  std::vector<uint8_t> index_table;
  for (size_t i = 0; i < placed.indexed_offsets.size(); ++i) {
    append_u32le(index_table, placed.indexed_offsets[i]);
    append_u32le(index_table, placed.indexed_lengths[i]);
  }
  store_u32le(word, placed.block_offset);
  // indexed_count stays as it was.
  const uint64_t index_table_pos = static_cast<uint64_t>(layout.index_base) + 4;
  const bool ok =
      plat_seek(r.out.file(), kBlockOffsetPos) && write_all(r.out.file(), word, sizeof word) &&
      plat_seek(r.out.file(), kMglkHeaderSize) && write_all(r.out.file(), chained_table) &&
      plat_seek(r.out.file(), index_table_pos) && write_all(r.out.file(), index_table);
  return ok ? Failure{} : Failure::cant_write(r.out_name);
}

// The passes of the rebuild, in file order.
Failure write_rebuilt_container(Rebuild& r, const MglkLayout& layout) {
  const uint64_t index_base = static_cast<uint64_t>(layout.index_base);
  Placement placed;
  std::vector<uint8_t> bytes;

  if (Failure f = copy_old_bytes(r, 0, front_length(layout))) return f;
  Progress progress(layout.indexed.size() + layout.chained.size(), ProgressUnit::Entries);

  // Indexed entries, each padded to a file position that is a multiple of 4.
  for (size_t i = 0; i < layout.indexed.size(); ++i) {
    progress_add(progress, 1, layout.indexed[i].length);
    const uint64_t start = r.position;
    if (Failure f = build_entry(r, layout.indexed[i], static_cast<int>(i), bytes)) return f;
    if (Failure f = append(r, bytes, align4(start + bytes.size()) - (start + bytes.size())))
      return f;
    placed.indexed_offsets.push_back(static_cast<uint32_t>(start - index_base));
    placed.indexed_lengths.push_back(static_cast<uint32_t>(bytes.size()));
  }

  // The middle block, unchanged. Chained entry 0 follows it directly, which
  // is where a reader looks for it even when the block does not end at a
  // multiple of 4; with no chained entries behind it, the block is padded
  // like every other part of the file.
  placed.block_offset = static_cast<uint32_t>(r.position - index_base);
  const MglkBlock& block = layout.middle_block;
  if (Failure f = copy_old_bytes(r, static_cast<uint64_t>(block.offset), block.length)) return f;
  if (layout.chained.empty()) {
    if (Failure f = append(r, {}, align4(r.position) - r.position)) return f;
  }

  // Chained entries at start + align4(length), the positions a reader
  // derives from their lengths.
  for (size_t k = 0; k < layout.chained.size(); ++k) {
    progress_add(progress, 1, layout.chained[k].length);
    if (Failure f = build_entry(r, layout.chained[k], chained_number(layout, k), bytes)) return f;
    if (Failure f = append(r, bytes, align4(bytes.size()) - bytes.size())) return f;
    placed.chained_lengths.push_back(static_cast<uint32_t>(bytes.size()));
  }

  return write_tables(r, layout, placed);
}

// Everything but the printing: the rebuild into a temporary file of this
// run's own beside the container, which then takes the container's place.
// A container given through a symbolic link is rebuilt where the link
// points, and the link kept; the rebuilt file keeps the old one's
// permissions (its mode bits, or its attributes and access list).
// Failures name the container as it was given.
Failure rebuild_container(const std::string& path, unsigned threads, MglkPlan& plan) {
  const ResourceNames names = resource_names_of(path);
  InputFile container;
  MglkLayout layout;
  if (Failure f = open_mglk_container(path, container, layout)) return f;
  ReplacementLoading loading;
  replacement_loading_start(loading, threads);
  if (Failure f = plan_mglk(container, layout, names, plan, threads, [&](const PlannedResource& p) {
        replacement_loading_add(loading,
                                {p.name, p.form, p.length, container_replacement_limit(p.name)});
      })) {
    return f;
  }
  replacement_loading_complete(loading, threads);

  OutputFile out(plat_resolve_links(path.c_str()), {.sync = true});
  if (out.create()) return Failure::cant_open(path);
  if (!plat_copy_permissions(out.path().c_str(), out.file())) return Failure::cant_write(path);
  Rebuild rebuild{container, names, out, path, 0, plan, loading};
  // The sync before the rename then overlaps the encoding; one thread
  // stays one thread.
  if (work_queue_threads(threads) > 1) sync_behind_start(rebuild.sync, out.file());
  Failure f = write_rebuilt_container(rebuild, layout);
  work_queue_stop(loading.results.queue);
  const bool synced = sync_behind_stop(rebuild.sync);
  if (f) return f;
  if (!synced || out.close()) return Failure::cant_write(path);
  container.file.reset();  // a host may refuse to replace a file that is open
  if (Failure f = out.commit()) return Failure::cant_replace(path);
  return {};
}

}  // namespace

bool mglk_container(const std::string& path, unsigned threads) {
  MglkPlan plan;
  const Failure f = rebuild_container(path, threads, plan);
  print_failure(f);
  if (!f) print_rebuild_passed_over(plan.dir, plan.passed_over);
  return !f;
}
