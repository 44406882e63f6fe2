// mglk: rebuilds a container in place from its resource files. The new
// container is written whole to "$$$TEMP$$$" beside it, put on disk, and only
// then takes the old one's place in one step; until then the old container is
// only read, and on any failure it stays as it was.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/bytes.h"
#include "common/platform.h"
#include "common/work_queue.h"
#include "mglk/mglk.h"
#include "mglk/mglk_layout.h"
#include "mglk/nested_pack.h"
#include "slz/slz.h"

namespace {

constexpr const char kTempName[] = "$$$TEMP$$$";

// Beside the container, so that the final replace is a rename within one
// directory and one file system.
std::string temp_path_for(const std::string& path) {
  return path.substr(0, file_name_start(path)) + kTempName;
}

// Everything in front of the first entry is carried over: the header, both
// tables and whatever else lies there. An entry that starts inside the tables
// would be overwritten when they are patched, so the first entry never
// starts before their end; its table offset moves instead.
uint64_t front_length(const MglkLayout& layout) {
  const int32_t first = layout.indexed.empty() ? layout.middle_block.offset
                                               : layout.indexed.front().offset;
  return std::max<uint64_t>(static_cast<uint64_t>(first), tables_end(layout));
}

// Replacements read and encoded ahead of the writer hold at most this much.
constexpr uint64_t kEncodeAheadBudget = uint64_t{256} << 20;

// A replacement found before the rebuild starts, for an entry or a piece, in
// the order the rebuild takes them.
struct PlannedReplacement {
  int number = 0;
  std::optional<int> piece;
  std::string name;
  StoredForm form;
};

// A planned replacement, loaded by a worker.
struct LoadedReplacement {
  ReplacementStatus status = ReplacementStatus::Ok;
  std::vector<uint8_t> stored;
};

struct Rebuild {
  FILE* container;
  const ResourceNames& names;
  FILE* temp;
  const std::string& temp_path;
  uint64_t position = 0;  // in the temporary file
  // Entries numbered below this were planned; the rest (behind an entry the
  // plan could not read) look their replacements up as they are reached.
  int planned_entries = 0;
  std::vector<PlannedReplacement> plan{};
  std::vector<LoadedReplacement> loaded{};
  size_t next_planned = 0;
  // Last, so that it stops its workers before the results they fill go.
  WorkQueue loading{};
};

// Where the rebuild put things, for the tables.
struct Placement {
  std::vector<uint32_t> indexed_offsets;  // from index_base
  std::vector<uint32_t> indexed_lengths;
  uint32_t block_offset = 0;  // from index_base
  std::vector<uint32_t> chained_lengths;
};

bool report_copy(CopyStatus status, const Rebuild& r) {
  switch (status) {
    case CopyStatus::Ok:
      return true;
    case CopyStatus::ShortRead:
      std::printf("\nCan't read file %s", r.names.container.c_str());
      break;
    case CopyStatus::WriteFailed:
      std::printf("\nCan't write file %s", r.temp_path.c_str());
      break;
    case CopyStatus::NoMemory:
      std::printf("\nNot enough memory to copy %s", r.names.container.c_str());
      break;
  }
  return false;
}

bool stays_small(const Rebuild& r, uint64_t more) {
  if (r.position + more <= kMglkMaxSize) return true;
  std::printf("\nCan't rebuild %s: it would grow to 2 GiB or more", r.names.container.c_str());
  return false;
}

// Copies `count` bytes of the old container from `from` to the end of the
// temporary file.
bool copy_old_bytes(Rebuild& r, uint64_t from, uint64_t count) {
  if (!stays_small(r, count)) return false;
  if (!plat_seek(r.container, from)) {
    std::printf("\nCan't read file %s", r.names.container.c_str());
    return false;
  }
  if (!report_copy(copy_range(count, r.container, r.temp), r)) return false;
  r.position += count;
  return true;
}

bool append(Rebuild& r, std::span<const uint8_t> bytes, uint64_t zero_fill) {
  if (!stays_small(r, bytes.size() + zero_fill)) return false;
  if (!write_all(r.temp, bytes) || !write_zeros(r.temp, static_cast<size_t>(zero_fill))) {
    std::printf("\nCan't write file %s", r.temp_path.c_str());
    return false;
  }
  r.position += bytes.size() + zero_fill;
  return true;
}

StoredForm whole_entry_form(const MglkEntry& entry) {
  return {entry.kind == EntryKind::Slz, false, entry.type_byte};
}

// Finds every entry's and piece's replacement file, in the order the rebuild
// takes them, and lets the workers load them ahead. The files are opened
// again to be read; names alone are kept, so that thousands of replacements
// hold no open files. A nested pack that cannot be read ends the plan: the
// rebuild reports it when it gets there.
void plan_replacements(Rebuild& r, const MglkLayout& layout, unsigned threads) {
  std::vector<uint64_t> costs;
  auto add = [&](int number, std::optional<int> piece, const StoredForm& form) {
    Replacement found = find_replacement(r.names, number, piece);
    if (!found.file) return;
    const int64_t length = plat_file_length(found.file.get());
    // The content and its new bytes are held together while it is encoded.
    const uint64_t size = length < 0 ? 0 : static_cast<uint64_t>(length);
    costs.push_back(size + slz_compress_bound(static_cast<size_t>(size)) + kSlzHeaderSize +
                    kSlzMagicSize);
    r.plan.push_back({number, piece, std::move(found.name), form});
  };
  auto plan_entry = [&](const MglkEntry& entry, int number) {
    if (entry.kind != EntryKind::Nested) {
      add(number, std::nullopt, whole_entry_form(entry));
      return true;
    }
    std::vector<uint8_t> pack;
    if (!read_entry_bytes(r.container, entry, pack)) return false;
    const std::optional<std::vector<StoredForm>> forms = nested_piece_forms(pack);
    if (!forms) return false;
    for (size_t k = 0; k < forms->size(); ++k) add(number, static_cast<int>(k), (*forms)[k]);
    return true;
  };
  const size_t count = layout.indexed.size() + layout.chained.size();
  for (size_t n = 0; n < count; ++n) {
    const int number = static_cast<int>(n);
    const MglkEntry& entry = n < layout.indexed.size() ? layout.indexed[n]
                                                       : layout.chained[n - layout.indexed.size()];
    if (!plan_entry(entry, number)) break;
    r.planned_entries = number + 1;
  }

  r.loaded.assign(r.plan.size(), {});
  // A single large replacement, the usual edit, gets every core.
  const unsigned share = work_queue_share(threads, r.plan.size());
  work_queue_start(r.loading, threads, std::move(costs), kEncodeAheadBudget,
                   [&r, share](size_t job, size_t) {
                     const PlannedReplacement& planned = r.plan[job];
                     LoadedReplacement& out = r.loaded[job];
                     FilePtr file = open_file(planned.name, "rb");
                     out.status = file ? load_replacement(file.get(), planned.form, out.stored, share)
                                       : ReplacementStatus::CantOpen;
                   });
}

// The replacement of an entry or piece as the rebuild reaches it: the next
// planned one when it is this one's, printed "\n+ name" now.
TakeStatus take_replacement(Rebuild& r, int number, std::optional<int> piece,
                            const StoredForm& form, std::vector<uint8_t>& stored) {
  if (number >= r.planned_entries) {
    return take_replacement_now(r.names, number, piece, form, stored);
  }
  if (r.next_planned >= r.plan.size() || r.plan[r.next_planned].number != number ||
      r.plan[r.next_planned].piece != piece) {
    return TakeStatus::None;
  }
  const size_t job = r.next_planned++;
  std::printf("\n+ %s", r.plan[job].name.c_str());
  work_queue_wait(r.loading, job);
  const ReplacementStatus status = r.loaded[job].status;
  stored = std::move(r.loaded[job].stored);
  r.loaded[job] = LoadedReplacement();
  work_queue_release(r.loading, job);
  report_replacement_failure(status, r.plan[job].name);
  return status == ReplacementStatus::Ok ? TakeStatus::Replaced : TakeStatus::Failed;
}

// An entry's bytes in the new container: the replacement file encoded the
// way the old entry was stored, or the old bytes. The old bytes of a
// replaced whole entry are never read.
bool build_entry(Rebuild& r, const MglkEntry& entry, int number, std::vector<uint8_t>& bytes) {
  if (entry.kind == EntryKind::Nested) {
    std::vector<uint8_t> pack;
    if (!read_entry_bytes(r.container, entry, pack)) {
      std::printf("\nCan't read file %s", r.names.container.c_str());
      return false;
    }
    return rebuild_nested_pack(
        pack, r.names, number,
        [&](int piece, const StoredForm& form, std::vector<uint8_t>& stored) {
          return take_replacement(r, number, piece, form, stored);
        },
        bytes);
  }
  switch (take_replacement(r, number, std::nullopt, whole_entry_form(entry), bytes)) {
    case TakeStatus::Replaced:
      return true;
    case TakeStatus::Failed:
      return false;
    case TakeStatus::None:
      break;
  }
  if (!read_entry_bytes(r.container, entry, bytes)) {
    std::printf("\nCan't read file %s", r.names.container.c_str());
    return false;
  }
  return true;
}

bool write_tables(Rebuild& r, const MglkLayout& layout, const Placement& placed) {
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
  const bool ok = plat_seek(r.temp, kBlockOffsetPos) && write_all(r.temp, word, sizeof word) &&
                  plat_seek(r.temp, kMglkHeaderSize) && write_all(r.temp, chained_table) &&
                  plat_seek(r.temp, index_table_pos) && write_all(r.temp, index_table);
  if (!ok) std::printf("\nCan't write file %s", r.temp_path.c_str());
  return ok;
}

// The passes of the rebuild, in file order.
bool write_rebuilt_container(Rebuild& r, const MglkLayout& layout) {
  const uint64_t index_base = static_cast<uint64_t>(layout.index_base);
  Placement placed;
  std::vector<uint8_t> bytes;

  if (!copy_old_bytes(r, 0, front_length(layout))) return false;

  // Indexed entries, each padded to a file position that is a multiple of 4.
  for (size_t i = 0; i < layout.indexed.size(); ++i) {
    const uint64_t start = r.position;
    if (!build_entry(r, layout.indexed[i], static_cast<int>(i), bytes)) return false;
    if (!append(r, bytes, align4(start + bytes.size()) - (start + bytes.size()))) return false;
    placed.indexed_offsets.push_back(static_cast<uint32_t>(start - index_base));
    placed.indexed_lengths.push_back(static_cast<uint32_t>(bytes.size()));
  }

  // The middle block, unchanged. Chained entry 0 follows it directly, which
  // is where a reader looks for it even when the block does not end at a
  // multiple of 4; with no chained entries behind it, the block is padded
  // like every other part of the file.
  placed.block_offset = static_cast<uint32_t>(r.position - index_base);
  const MglkBlock& block = layout.middle_block;
  if (!copy_old_bytes(r, static_cast<uint64_t>(block.offset), block.length)) return false;
  if (layout.chained.empty() && !append(r, {}, align4(r.position) - r.position)) return false;

  // Chained entries at start + align4(length), the positions a reader
  // derives from their lengths.
  for (size_t k = 0; k < layout.chained.size(); ++k) {
    if (!build_entry(r, layout.chained[k], chained_number(layout, k), bytes)) return false;
    if (!append(r, bytes, align4(bytes.size()) - bytes.size())) return false;
    placed.chained_lengths.push_back(static_cast<uint32_t>(bytes.size()));
  }

  return write_tables(r, layout, placed);
}

}  // namespace

bool mglk_container(const std::string& path, unsigned threads) {
  ResourceNames names = resource_names_of(path);
  // Listed once: each entry and piece has a name per extension to try.
  names.present = directory_names(names.dir);
  FilePtr container;
  MglkLayout layout;
  if (!open_mglk_container(path, container, layout)) return false;

  const std::string temp_path = temp_path_for(path);
  // A container named like the temporary file would be emptied by it.
  if (plat_same_file(temp_path.c_str(), path.c_str())) {
    std::printf("\nCan't write file %s: it would overwrite the container %s", temp_path.c_str(),
                path.c_str());
    return false;
  }
  FilePtr temp = open_file(temp_path, "wb");
  if (!temp) {
    std::printf("\nCan't open file %s", temp_path.c_str());
    return false;
  }
  Rebuild rebuild{container.get(), names, temp.get(), temp_path};
  plan_replacements(rebuild, layout, threads);
  const bool written = write_rebuilt_container(rebuild, layout);
  work_queue_stop(rebuild.loading);
  if (!written) {
    temp.reset();
    plat_remove_file(temp_path.c_str());
    return false;
  }
  const bool synced = plat_sync(temp.get());
  if (!close_written(temp) || !synced) {
    std::printf("\nCan't write file %s", temp_path.c_str());
    plat_remove_file(temp_path.c_str());
    return false;
  }

  container.reset();  // a host may refuse to replace a file that is open
  if (!plat_replace_file(temp_path.c_str(), path.c_str())) {
    std::printf("\nCan't replace file %s with %s", path.c_str(), temp_path.c_str());
    plat_remove_file(temp_path.c_str());
    return false;
  }
  return true;
}
