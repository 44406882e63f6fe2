// check: everything pack would do with a BIN/TBL pair and its replacement
// directory, without writing anything. The files taken come from pack's own
// lookup; every other file or folder in the directory gets the reason pack
// passes over it. The archive itself is checked as far as pack and unpack
// rely on it: every entry inside the BIN, every SLZ stream complete.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_index.h"
#include "archive/archive_paths.h"
#include "archive/classify.h"
#include "archive/pack_outputs.h"
#include "archive/pack_plan.h"
#include "common/check_dir.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/paths.h"
#include "common/platform.h"
#include "slz/slz.h"
#include "stored/stored.h"

namespace {

size_t category_order(const ContentCategory& category) {
  return static_cast<size_t>(&category - kContentCategories.data());
}

// A name in the replacement directory read as pack forms its candidates:
// the entry index and the category whose extension it carries, and the
// candidate pack forms from the two. The case of the letters and the count
// of digits are judged apart.
struct ReplacementName {
  int index = 0;
  const ContentCategory* category = nullptr;
  std::string canonical;  // the candidate pack forms for it, file name only
};

std::optional<ReplacementName> read_replacement_name(const std::string& base,
                                                     const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot > 10) return std::nullopt;
  uint64_t value = 0;
  for (size_t k = 0; k < dot; ++k) {
    if (name[k] < '0' || name[k] > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(name[k] - '0');
  }
  if (value > INT_MAX) return std::nullopt;
  const std::string extension = name.substr(dot + 1);
  const size_t dir_length = replacement_dir(base).size() + 1;
  for (const ContentCategory& category : kContentCategories) {
    if (!same_name(extension, category.extension)) continue;
    std::string candidate =
        replacement_path(base, static_cast<int>(value), category).substr(dir_length);
    return ReplacementName{static_cast<int>(value), &category, std::move(candidate)};
  }
  return std::nullopt;
}

// The file pack's lookup found for an entry.
struct TakenFile {
  std::string path;
  const ContentCategory* category = nullptr;
};

// Why pack does not take the file `name`, which is not the file its lookup
// found for any entry.
std::string why_not_taken(const std::string& base, const std::string& name,
                          const std::vector<ArchiveEntry>& entries,
                          const std::map<size_t, TakenFile>& taken) {
  const std::optional<ReplacementName> read = read_replacement_name(base, name);
  if (!read) return "not named as an entry number of five digits and a known extension";
  // Four or six digits for a five-digit number, or the two of an
  // extracted MPG file, are not pack's name.
  if (!same_name(read->canonical, name)) {
    return "pack looks for " + read->canonical + " (five digits at least)";
  }
  const size_t index = static_cast<size_t>(read->index);
  if (index >= entry_count(entries)) {
    return "number past the last entry (the archive has " +
           count_of(entry_count(entries), "entry", "entries") + ")";
  }
  if (entries[index].size == 0) {
    return "entry " + std::to_string(index) + " is empty and takes no file";
  }
  if (read->canonical != name) return "the extension's case: pack looks for " + read->canonical;
  const auto found = taken.find(index);
  if (found != taken.end() && found->second.category &&
      category_order(*found->second.category) < category_order(*read->category)) {
    return "another file of that number comes first in the lookup order: " + found->second.path;
  }
  return "can't be opened for reading";
}

}  // namespace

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

  // The replacement directory: pack's own lookup, then every name in it.
  // A file that is there and cannot be read fails pack here, and check with
  // it: what pack would take after it is not known.
  std::vector<PlannedReplacement> found;
  if (Failure f = find_replacements(base, entries, found)) {
    print_failure(f);
    return false;
  }
  const CheckedDir dir = check_dir(replacement_dir(base));
  std::map<size_t, TakenFile> taken;                 // by entry
  std::map<std::string, std::string> taken_by_name;  // name_key of the file name -> path
  for (const PlannedReplacement& r : found) {
    const ArchiveEntry& entry = entries[r.index];
    const std::string file_name = r.path.substr(dir.path.size() + 1);
    const std::optional<ReplacementName> read = read_replacement_name(base, file_name);
    taken[r.index] = {r.path, read ? read->category : nullptr};
    taken_by_name[name_key(file_name)] = r.path;
    print_taken(r.path, "entry " + std::to_string(r.index) + ", " +
                            stored_again(entry.compressed, entry.slz_type));
  }
  if (!report_dir_state(dir, "pack")) ok = false;
  const uint64_t not_taken = report_not_taken(
      dir, "pack", taken_by_name,
      [&](const std::string& name) { return why_not_taken(base, name, entries, taken); });
  if (not_taken > 0) ok = false;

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
  for (size_t i = 0; i < entry_count(entries); ++i) {
    const ArchiveEntry& entry = entries[i];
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
  if (unreadable == 0 && least_new_bin_length(entries, found) >= kNewBinLimit) {
    print_failure(bin_too_large(new_bin));
    ok = false;
  }

  print_dir_summary(dir.path, taken.size(), not_taken);
  print_format("\n%s: entries %" PRIu64 ", unreadable %" PRIu64 ", SLZ streams %" PRIu64
               ", damaged %" PRIu64,
               bin_path.c_str(), uint64_t{entry_count(entries)}, unreadable, streams, damaged);
  return ok;
}
