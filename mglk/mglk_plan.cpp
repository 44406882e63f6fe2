#include "mglk/mglk_plan.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

#include "common/file_io.h"
#include "common/platform.h"
#include "common/work_queue.h"

namespace {

// Reads "NN" at `at` in `text`; nothing unless it is one or more digits
// that fit an int.
std::optional<int> read_number(const std::string& text, size_t& at) {
  uint64_t value = 0;
  const size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 10) {
    value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
  }
  if (at == start || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// A name in the resource directory read as the rebuild forms its
// candidates: PREFIX_NN.ext or PREFIX_NN_KK.ext, letters compared without
// case, and the candidate the rebuild forms from what it says.
struct ResourceName {
  int number = 0;
  std::optional<int> piece;
  std::string_view extension;
  std::string canonical;  // file name only
};

std::optional<ResourceName> read_resource_name(const ResourceNames& names,
                                               const std::string& name) {
  const std::string prefix = names.prefix + "_";
  if (name.size() <= prefix.size() || !same_name(name.substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  size_t at = prefix.size();
  ResourceName read;
  const std::optional<int> number = read_number(name, at);
  if (!number) return std::nullopt;
  read.number = *number;
  if (at < name.size() && name[at] == '_') {
    ++at;
    read.piece = read_number(name, at);
    if (!read.piece) return std::nullopt;
  }
  if (at >= name.size() || name[at] != '.') return std::nullopt;
  const std::string extension = name.substr(at + 1);
  for (std::string_view known : kReplacementExtensions) {
    if (!same_name(extension, known)) continue;
    read.extension = known;
    read.canonical = resource_file_name(names, read.number, read.piece, read.extension)
                         .substr(names.dir.size() + 1);
    return read;
  }
  return std::nullopt;
}

std::string why_not_taken(const ResourceNames& names, const std::string& name,
                          const std::vector<PlannedEntry>& entries) {
  const std::optional<ResourceName> read = read_resource_name(names, name);
  if (!read) {
    return "not named as " + names.prefix + "_NN or " + names.prefix +
           "_NN_KK with a known extension";
  }
  if (!same_name(read->canonical, name)) {
    return "mglk looks for " + read->canonical + " (two digits at least)";
  }
  const size_t number = static_cast<size_t>(read->number);
  if (number >= entries.size()) {
    return "number past the last entry (the container has " +
           count_of(entries.size(), "entry", "entries") + ")";
  }
  const PlannedEntry& shape = entries[number];
  const std::string entry = "entry " + std::to_string(number);
  if (read->piece && shape.kind != EntryKind::Nested) {
    return entry + " is not a nested pack; mglk takes a whole-entry file for it";
  }
  if (!read->piece && shape.kind == EntryKind::Nested) {
    return entry + " is a nested pack; mglk takes only its piece files";
  }
  if (read->piece && static_cast<size_t>(*read->piece) >= shape.pieces.size()) {
    return "piece past the last of " + entry + " (it has " +
           count_of(shape.pieces.size(), "piece", "pieces") + ")";
  }
  if (read->canonical != name) return "the case of the letters: mglk looks for " + read->canonical;
  // The lookup refuses a second file for an entry or piece, so a name it
  // formed is only left when the host would not open it.
  return "can't be opened for reading";
}

StoredForm whole_entry_form(const MglkEntry& entry) {
  return {entry.kind == EntryKind::Slz, false, entry.type_byte};
}

// Calls take(number, piece, form, content) for each entry and piece in the
// order of the rebuild, and records each entry's shape. A nested pack whose
// table cannot be read is the plan's stop; take's failure ends the walk.
template <typename Take>
Failure walk_entries(const InputFile& container, const MglkLayout& layout, MglkPlan& plan,
                     Take& take) {
  const size_t count = layout.indexed.size() + layout.chained.size();
  for (size_t n = 0; n < count; ++n) {
    const int number = static_cast<int>(n);
    const MglkEntry& entry = entry_of_number(layout, n);
    PlannedEntry planned{entry.kind, {}};
    const uint64_t offset = static_cast<uint64_t>(entry.offset);
    if (entry.kind != EntryKind::Nested) {
      const StoredForm form = whole_entry_form(entry);
      if (Failure f = take(number, std::nullopt, form,
                           InputRange{container, offset, entry.length, form.stream, number})) {
        return f;
      }
      plan.entries.push_back(std::move(planned));
      continue;
    }
    if (Failure f = read_nested_pieces(container.get(), container.path, offset, entry.length,
                                       number, planned.pieces)) {
      plan.stop = std::move(f);
      plan.stop_entry = number;
      return {};
    }
    for (size_t k = 0; k < planned.pieces.size(); ++k) {
      const NestedPiece& piece = planned.pieces[k];
      // A piece that is no stream is its table range, cut at the end of the
      // pack.
      const uint64_t at = std::min<uint64_t>(piece.offset, entry.length);
      const uint64_t size = piece.stream_size > 0
                                ? piece.stream_size
                                : std::min<uint64_t>(piece.length, entry.length - at);
      const InputRange content{container, offset + at, size, piece.stream_size > 0, number};
      if (Failure f = take(number, static_cast<int>(k), piece.form, content)) return f;
    }
    plan.entries.push_back(std::move(planned));
  }
  return {};
}

}  // namespace

const MglkEntry& entry_of_number(const MglkLayout& layout, size_t n) {
  return n < layout.indexed.size() ? layout.indexed[n] : layout.chained[n - layout.indexed.size()];
}

std::string what_it_is_for(int number, std::optional<int> piece) {
  const std::string entry = "entry " + std::to_string(number);
  return piece ? "piece " + std::to_string(*piece) + " of " + entry : entry;
}

Failure plan_mglk(const InputFile& container, const MglkLayout& layout, const ResourceNames& names,
                  MglkPlan& plan, unsigned threads,
                  const std::function<void(const PlannedResource&)>& on_taken) {
  plan = MglkPlan{};
  // Listed once: each entry and piece has a name per extension to try.
  const DirSnapshot dir = snapshot_dir(names.dir, threads);
  plan.dir = dir.path;
  if (Failure f = dir_failure(dir)) return f;
  // `content` is what the file would replace, for the refusal of an empty
  // one: a save that went wrong would wipe it.
  struct Lookup {
    int number = 0;
    std::optional<int> piece;
    StoredForm form;
    InputRange content;
    Replacement found;
    int64_t length = -1;
  };
  auto look_up = [&](Lookup& l) {
    l.found = find_replacement(names, dir, l.number, l.piece);
    if (!l.found.failure && l.found.file) l.length = plat_file_length(l.found.file.get());
  };
  auto settle = [&](Lookup& l) {
    if (l.found.failure) return std::move(l.found.failure);
    if (l.found.name.empty()) return Failure();  // no file: the old bytes stay
    if (l.length < 0) return Failure::cant_read(l.found.name);
    if (l.length == 0) {
      bool empty = false;
      if (Failure f = range_content_empty(l.content, empty)) return f;
      if (!empty) return empty_replacement(l.found.name);
    }
    plan.taken.push_back(
        {l.number, l.piece, std::move(l.found.name), static_cast<uint64_t>(l.length), l.form});
    if (on_taken) on_taken(plan.taken.back());
    return Failure();
  };
  // On one thread each file is looked up and taken in turn; with more, the
  // lookups are gathered, run ahead on workers and taken in the same order.
  const unsigned workers = work_queue_threads(threads);
  std::vector<Lookup> gathered;
  auto take = [&](int number, std::optional<int> piece, const StoredForm& form,
                  const InputRange& content) {
    Lookup l{number, piece, form, content, {}, -1};
    if (workers > 1) {
      gathered.push_back(std::move(l));
      return Failure();
    }
    look_up(l);
    return settle(l);
  };
  if (Failure f = walk_entries(container, layout, plan, take)) return f;
  if (workers > 1) {
    Failure unsettled;
    run_lookups(
        workers, gathered.size(),
        [&](size_t item, size_t) {
          look_up(gathered[item]);
          // Thousands of lookups ahead must not hold thousands of files open.
          gathered[item].found.file.reset();
        },
        [&](size_t item) {
          unsettled = settle(gathered[item]);
          return !unsettled;
        });
    if (unsettled) return unsettled;
  }
  if (plan.stop) return {};

  std::vector<const std::string*> taken_names;
  for (const PlannedResource& r : plan.taken) taken_names.push_back(&r.name);
  pass_over_dir(dir, "mglk", plan.passed_over);
  pass_over_names(
      dir, "mglk", taken_names,
      [&](const std::string& name) { return why_not_taken(names, name, plan.entries); },
      plan.passed_over);
  return {};
}
