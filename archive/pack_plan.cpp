#include "archive/pack_plan.h"

#include <climits>
#include <optional>
#include <string_view>
#include <utility>

#include "archive/archive.h"
#include "archive/archive_paths.h"
#include "archive/classify.h"
#include "common/file_io.h"
#include "common/platform.h"
#include "common/work_queue.h"
#include "slz/slz.h"

namespace {

// A name in the replacement directory read as pack forms its candidates:
// the entry index and the candidate pack forms from it and the extension.
// The case of the letters and the count of digits are judged apart.
struct ReplacementName {
  int index = 0;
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
    return ReplacementName{static_cast<int>(value), std::move(candidate)};
  }
  return std::nullopt;
}

// Why pack does not take the file `name`, which is not the file its lookup
// found for any entry.
std::string why_not_taken(const std::string& base, const std::string& name,
                          const std::vector<ArchiveEntry>& entries) {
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
  // The lookup refuses a second file for an entry, so a name it formed is
  // only left when the host would not open it.
  return "can't be opened for reading";
}

// Which entries a name in the listing may stand for: every name the lookup
// forms for entry i starts with i's digits and a dot, and letters folded
// for a host's name key never become digits or a dot. Forming and looking
// up every category's name for thousands of entries cost more than all the
// rest of the plan. Every entry, where the listing cannot tell.
std::vector<bool> entries_named(const DirSnapshot& dir, size_t count) {
  if (dir.state != DirState::Listed || dir.unkeyed) return std::vector<bool>(count, true);
  std::vector<bool> named(count, false);
  for (const DirName& name : dir.names) {
    const std::string& text = name.name;
    size_t value = 0;
    size_t k = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9' && value < count) {
      value = value * 10 + static_cast<size_t>(text[k] - '0');
      ++k;
    }
    if (k > 0 && k < text.size() && text[k] == '.' && value < count) named[value] = true;
  }
  return named;
}

// What the lookup of one entry found: the file's path and length, or why it
// fails. The file is closed again at once: thousands of lookups ahead must
// not hold thousands of files open, and the loading opens it anew. The empty
// file's check reads the BIN, so it is left to the pass in index order.
struct EntryLookup {
  std::string path;  // empty: the entry takes no file
  int64_t length = -1;
  Failure failure;
};

// The names of entry `i` that the listing may hold, in category order.
void candidates_of(const std::string& base, const DirSnapshot& dir, size_t i,
                   std::vector<std::string>& candidates) {
  candidates.clear();
  for (const ContentCategory& category : kContentCategories) {
    std::string path = replacement_path(base, static_cast<int>(i), category);
    // Thousands of entries, each with a name per category: only the names
    // the listing holds are opened.
    if (may_hold(dir, std::string_view(path).substr(dir.path.size() + 1))) {
      candidates.push_back(std::move(path));
    }
  }
}

EntryLookup look_up_entry(const std::vector<std::string>& candidates) {
  EntryLookup out;
  if (candidates.empty()) return out;
  FoundFile file = open_first_of(candidates);
  if (!file.second.empty()) {
    out.failure = two_files_for_entry(file.path, file.second);
    return out;
  }
  if (file.failure) {
    out.failure = std::move(file.failure);
    return out;
  }
  if (!file.file) return out;
  out.length = plat_file_length(file.file.get());
  out.path = std::move(file.path);
  return out;
}

// Takes entry `i`'s lookup into `found`, or fails as the lookup did.
Failure settle_entry(const InputFile& bin, const std::vector<ArchiveEntry>& entries, size_t i,
                     EntryLookup& lookup, std::vector<PlannedReplacement>& found,
                     const std::function<void(const PlannedReplacement&)>& on_taken) {
  if (lookup.failure) return std::move(lookup.failure);
  if (lookup.path.empty()) return {};
  const ArchiveEntry& entry = entries[i];
  if (lookup.length < 0) return Failure::cant_read(lookup.path);
  if (lookup.length == 0) {
    // Most likely a save that went wrong: it would wipe the entry.
    bool empty = false;
    const InputRange range{bin, entry_offset(entry), entry.size, entry.compressed,
                           static_cast<int>(i)};
    if (Failure f = range_content_empty(range, empty)) return f;
    if (!empty) return empty_replacement(lookup.path);
  }
  found.push_back({i, std::move(lookup.path), static_cast<uint64_t>(lookup.length),
                   StoredForm{entry.compressed, false, entry.slz_type}});
  if (on_taken) on_taken(found.back());
  return {};
}

// The files that the lookup takes, in index order. With more than one
// thread the lookups run ahead on workers, each into its own slot, and are
// taken in index order as on one thread, which opens each file in turn,
// each as soon as it and those before it are looked up.
Failure find_replacements(const std::string& base, const DirSnapshot& dir, const InputFile& bin,
                          const std::vector<ArchiveEntry>& entries, unsigned threads,
                          std::vector<PlannedReplacement>& found,
                          const std::function<void(const PlannedReplacement&)>& on_taken) {
  const std::vector<bool> named = entries_named(dir, entry_count(entries));
  std::vector<size_t> looked_up;
  for (size_t i = 0; i < entry_count(entries); ++i) {
    if (entries[i].size != 0 && named[i]) looked_up.push_back(i);
  }
  const unsigned workers = work_queue_threads(threads);
  if (workers <= 1) {
    std::vector<std::string> candidates;
    for (size_t i : looked_up) {
      candidates_of(base, dir, i, candidates);
      EntryLookup lookup = look_up_entry(candidates);
      if (Failure f = settle_entry(bin, entries, i, lookup, found, on_taken)) return f;
    }
    return {};
  }
  std::vector<EntryLookup> lookups(looked_up.size());
  std::vector<std::vector<std::string>> candidates(workers);
  Failure failure;
  run_lookups(
      workers, looked_up.size(),
      [&](size_t job, size_t worker) {
        candidates_of(base, dir, looked_up[job], candidates[worker]);
        lookups[job] = look_up_entry(candidates[worker]);
      },
      [&](size_t job) {
        failure = settle_entry(bin, entries, looked_up[job], lookups[job], found, on_taken);
        return !failure;
      });
  return failure;
}

}  // namespace

Failure overwrites(const std::string& output, const std::string& input) {
  if (!plat_same_file(output.c_str(), input.c_str())) return {};
  return Failure::overwrites_input(output, input);
}

Failure plan_pack(const std::string& base, const InputFile& bin,
                  const std::vector<ArchiveEntry>& entries, PackPlan& plan, unsigned threads,
                  const std::function<void(const PlannedReplacement&)>& on_taken) {
  plan = PackPlan{};
  const DirSnapshot dir = snapshot_dir(replacement_dir(base), threads);
  plan.dir = dir.path;
  if (Failure f = dir_failure(dir)) return f;
  if (Failure f = find_replacements(base, dir, bin, entries, threads, plan.taken, on_taken)) {
    return f;
  }

  std::vector<const std::string*> taken_paths;
  for (const PlannedReplacement& r : plan.taken) taken_paths.push_back(&r.path);
  pass_over_dir(dir, "pack", plan.passed_over);
  pass_over_names(
      dir, "pack", taken_paths,
      [&](const std::string& name) { return why_not_taken(base, name, entries); },
      plan.passed_over);
  return {};
}
