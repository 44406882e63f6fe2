// check for a container: everything mglk would do with it and its resource
// directory, without writing anything. The files taken come from mglk's own
// lookup; every other file or folder in the directory gets the reason mglk
// passes over it. Every SLZ entry and piece is decoded to its end.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/check_dir.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "common/platform.h"
#include "common/progress.h"
#include "mglk/mglk.h"
#include "mglk/mglk_layout.h"
#include "mglk/nested_pack.h"
#include "mglk/resource_files.h"
#include "slz/slz.h"
#include "stored/stored.h"

namespace {

// An entry or a piece, as the rebuild visits them.
struct Target {
  int number = 0;
  std::optional<int> piece;
};

// What the rebuild would take, by target.
struct Taken {
  std::string name;
  size_t extension_order = 0;
};

size_t extension_order(std::string_view extension) {
  for (size_t k = 0; k < kReplacementExtensions.size(); ++k) {
    if (kReplacementExtensions[k] == extension) return k;
  }
  return kReplacementExtensions.size();
}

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
  Target target;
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
  read.target.number = *number;
  if (at < name.size() && name[at] == '_') {
    ++at;
    read.target.piece = read_number(name, at);
    if (!read.target.piece) return std::nullopt;
  }
  if (at >= name.size() || name[at] != '.') return std::nullopt;
  const std::string extension = name.substr(at + 1);
  for (std::string_view known : kReplacementExtensions) {
    if (!same_name(extension, known)) continue;
    read.extension = known;
    read.canonical =
        resource_file_name(names, read.target.number, read.target.piece, read.extension)
            .substr(names.dir.size() + 1);
    return read;
  }
  return std::nullopt;
}

std::string what_it_is_for(const Target& target) {
  const std::string entry = "entry " + std::to_string(target.number);
  return target.piece ? "piece " + std::to_string(*target.piece) + " of " + entry : entry;
}

// What the container holds, for judging a name: each entry's kind and a
// nested pack's piece count.
struct EntryShape {
  EntryKind kind = EntryKind::Plain;
  size_t pieces = 0;
};

std::string why_not_taken(const ResourceNames& names, const std::string& name,
                          const std::vector<EntryShape>& shapes,
                          const std::map<std::pair<int, int>, Taken>& taken) {
  const std::optional<ResourceName> read = read_resource_name(names, name);
  if (!read) {
    return "not named as " + names.prefix + "_NN or " + names.prefix +
           "_NN_KK with a known extension";
  }
  if (!same_name(read->canonical, name)) {
    return "mglk looks for " + read->canonical + " (two digits at least)";
  }
  const Target& target = read->target;
  const size_t number = static_cast<size_t>(target.number);
  if (number >= shapes.size()) {
    return "number past the last entry (the container has " +
           count_of(shapes.size(), "entry", "entries") + ")";
  }
  const EntryShape& shape = shapes[number];
  const std::string entry = "entry " + std::to_string(number);
  if (target.piece && shape.kind != EntryKind::Nested) {
    return entry + " is not a nested pack; mglk takes a whole-entry file for it";
  }
  if (!target.piece && shape.kind == EntryKind::Nested) {
    return entry + " is a nested pack; mglk takes only its piece files";
  }
  if (target.piece && static_cast<size_t>(*target.piece) >= shape.pieces) {
    return "piece past the last of " + entry + " (it has " +
           count_of(shape.pieces, "piece", "pieces") + ")";
  }
  if (read->canonical != name) return "the case of the letters: mglk looks for " + read->canonical;
  const auto found = taken.find({target.number, target.piece.value_or(-1)});
  if (found != taken.end() && found->second.extension_order < extension_order(read->extension)) {
    return "another file for this entry comes first in the lookup order: " + found->second.name;
  }
  return "can't be opened for reading";
}

}  // namespace

bool check_container(const std::string& path) {
  ResourceNames names = resource_names_of(path);
  names.present = directory_names(names.dir);
  InputFile container;
  MglkLayout layout;
  if (Failure f = open_mglk_container(path, container, layout)) {
    print_failure(f);
    return false;
  }
  FILE* file = container.get();
  // As mglk: a resource directory that cannot be looked at fails the run.
  if (plat_is_directory(names.dir.c_str()) && !plat_dir_readable(names.dir.c_str())) {
    print_failure(Failure::cant_read_dir(names.dir));
    return false;
  }

  // mglk's own lookup, in the order it rebuilds, and every stream decoded.
  std::vector<EntryShape> shapes;
  std::map<std::pair<int, int>, Taken> taken;
  uint64_t streams = 0;
  // Reported after the directory, as for an archive.
  std::vector<Failure> damaged;
  RangeScratch scratch;
  const ContentSink discard = [](std::span<const uint8_t>) { return Failure(); };
  // False, with the failure printed, when a file mglk would take is there
  // and cannot be read: mglk fails on it before it writes anything.
  auto take = [&](const Target& target, bool stream, int type) {
    Replacement found = find_replacement(names, target.number, target.piece);
    if (found.failure) {
      print_failure(found.failure);
      return false;
    }
    if (!found.file) return true;
    print_taken(found.name, what_it_is_for(target) + ", " + stored_again(stream, type));
    const size_t dot = found.name.rfind('.');
    taken[{target.number, target.piece.value_or(-1)}] = {
        found.name, extension_order(std::string_view(found.name).substr(dot + 1))};
    return true;
  };
  Progress progress(layout.indexed.size() + layout.chained.size(), ProgressUnit::Entries);
  auto visit = [&](const MglkEntry& entry, int number) {
    progress_add(progress, 1, entry.length);
    shapes.push_back({entry.kind, 0});
    if (entry.kind != EntryKind::Nested) {
      if (!take({number, std::nullopt}, entry.kind == EntryKind::Slz, entry.type_byte)) {
        return false;
      }
      if (entry.kind != EntryKind::Slz) return true;
      ++streams;
      const InputRange range{container, static_cast<uint64_t>(entry.offset), entry.length, true,
                             number};
      Failure f = decode_range(range, discard, scratch);
      if (!f) return true;
      if (f.is(kDamagedEntryStream)) {
        damaged.push_back(std::move(f));
        return true;
      }
      print_failure(f);
      return false;
    }
    std::vector<NestedPiece> pieces;
    if (Failure f = read_nested_pieces(file, path, static_cast<uint64_t>(entry.offset),
                                       entry.length, number, pieces)) {
      print_failure(f);
      return false;
    }
    shapes.back().pieces = pieces.size();
    for (size_t k = 0; k < pieces.size(); ++k) {
      const NestedPiece& piece = pieces[k];
      const int index = static_cast<int>(k);
      if (!take({number, index}, piece.form.stream, piece.form.type)) return false;
      if (piece.stream_size == 0) continue;
      ++streams;
      const InputRange range{container, static_cast<uint64_t>(entry.offset) + piece.offset,
                             piece.stream_size, true, number};
      Failure f = decode_range(range, discard, scratch);
      if (!f) continue;
      if (!f.is(kDamagedEntryStream)) {
        print_failure(f);
        return false;
      }
      damaged.push_back(damaged_piece_stream(path, number, index));
    }
    return true;
  };
  for (size_t i = 0; i < layout.indexed.size(); ++i) {
    if (!visit(layout.indexed[i], static_cast<int>(i))) return false;
  }
  for (size_t k = 0; k < layout.chained.size(); ++k) {
    if (!visit(layout.chained[k], chained_number(layout, k))) return false;
  }
  bool ok = damaged.empty();

  // Every name in the resource directory that the lookup did not take.
  const CheckedDir dir = check_dir(names.dir);
  if (!report_dir_state(dir, "mglk")) ok = false;
  std::map<std::string, std::string> taken_by_name;  // name_key of the file name -> name
  for (const auto& [target, file_taken] : taken) {
    taken_by_name[name_key(file_taken.name.substr(names.dir.size() + 1))] = file_taken.name;
  }
  const uint64_t not_taken = report_not_taken(
      dir, "mglk", taken_by_name,
      [&](const std::string& name) { return why_not_taken(names, name, shapes, taken); });
  if (not_taken > 0) ok = false;

  for (const Failure& f : damaged) print_failure(f);
  print_dir_summary(dir.path, taken.size(), not_taken);
  print_format("\n%s: entries %" PRIu64 ", SLZ streams %" PRIu64 ", damaged %" PRIu64, path.c_str(),
               uint64_t{shapes.size()}, streams, uint64_t{damaged.size()});
  return ok;
}
