/*
 * Maps entry and piece numbers to file paths, and finds the files again for a rebuild. The
 * container's path gives a directory and a prefix, which one name builder joins with the numbers
 * and an extension. Extraction takes that extension from the resource's first bytes; the
 * replacement lookup instead builds a name for each known extension and opens what the directory
 * listing does not rule out. No state is kept between calls.
 */
#include "mglk/resource_files.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "common/output_file.h"
#include "common/platform.h"
#include "mglk/mglk_layout.h"
#include "slz/slz.h"

using namespace std::string_view_literals;

namespace {

struct MagicExtension {
  // Its length counts the trailing zero bytes, which the sv literals keep, so they must match too.
  std::string_view magic;
  std::string_view extension;
};

// In the order they are tested; the first match wins.
constexpr MagicExtension kMagicExtensions[] = {
    {"D1RXGM\0\0"sv, "xgm"}, {"D1RXGS\0\0"sv, "xgs"}, {"TOD1RSCE"sv, "rsce"},
    {"XGG\0"sv, "xgg"},      {"ORG\0"sv, "org"},      {"TMAS"sv, "tmas"},
    {"EFFE"sv, "effe"},      {"TIM2"sv, "tm2"},       {"anp3"sv, "anp"},
};

}  // namespace

ResourceNames resource_names_of(const std::string& container_path) {
  ResourceNames names;
  names.container = container_path;
  names.dir = base_name_of(container_path);
  names.prefix = names.dir.substr(file_name_start(names.dir));
  return names;
}

std::string resource_file_name(const ResourceNames& names, int number, std::optional<int> piece,
                               std::string_view extension) {
  // Two ints of 11 characters, the punctuation and the terminator take 26 bytes at most.
  char digits[32];
  if (piece) {
    // Entry 3, piece 12 gives "_03_12."; entry 100 alone gives "_100.".
    std::snprintf(digits, sizeof digits, "_%02i_%02i.", number, *piece);
  } else {
    std::snprintf(digits, sizeof digits, "_%02i.", number);
  }
  std::string name = names.dir;
  name += '/';
  name += names.prefix;
  name += digits;
  name += extension;
  return name;
}

std::string_view resource_extension(std::span<const uint8_t> data) {
  static_assert(
      std::all_of(std::begin(kMagicExtensions), std::end(kMagicExtensions),
                  [](const MagicExtension& m) { return m.magic.size() <= kResourceMagicMax; }));
  for (const MagicExtension& m : kMagicExtensions) {
    // The size test comes first, as std::equal would read past the end of shorter data.
    if (data.size() >= m.magic.size() &&
        std::equal(m.magic.begin(), m.magic.end(), data.begin(),
                   [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
      return m.extension;
    }
  }
  return "dat";
}

Replacement find_replacement(const ResourceNames& names, const DirSnapshot& dir, int number,
                             std::optional<int> piece) {
  std::vector<std::string> candidates;
  for (std::string_view extension : kReplacementExtensions) {
    std::string name = resource_file_name(names, number, piece, extension);
    // The listing is asked without the leading "dir/", hence the extra 1 for the slash.
    if (may_hold(dir, std::string_view(name).substr(names.dir.size() + 1))) {
      candidates.push_back(std::move(name));
    }
  }
  FoundFile found = open_first_of(candidates);
  Replacement out;
  out.file = std::move(found.file);
  out.failure = std::move(found.failure);
  // A second file replaces any failure from opening the first.
  if (!found.second.empty()) {
    out.failure = piece ? two_files_for_piece(found.path, std::move(found.second))
                        : two_files_for_entry(found.path, std::move(found.second));
  }
  if (out.file || out.failure) out.name = std::move(found.path);
  return out;
}

ReplacementLimit container_replacement_limit(const std::string& name) {
  return {kMglkMaxSize, replacement_too_large(name), cant_encode(name)};
}
