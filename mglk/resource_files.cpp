#include "mglk/resource_files.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "common/platform.h"
#include "mglk/mglk_layout.h"
#include "slz/slz.h"

using namespace std::string_view_literals;

namespace {

struct MagicExtension {
  std::string_view magic;
  std::string_view extension;
};

// In the order they are tested; the first match wins.
constexpr MagicExtension kMagicExtensions[] = {
    {"D1RXGM\0\0"sv, "xgm"}, {"D1RXGS\0\0"sv, "xgs"}, {"TOD1RSCE"sv, "rsce"},
    {"XGG\0"sv, "xgg"},      {"ORG\0"sv, "org"},      {"TMAS"sv, "tmas"},
    {"EFFE"sv, "effe"},      {"TIM2"sv, "tm2"},       {"anp3"sv, "anp"},
};

constexpr uint8_t kSlzMagic[kSlzMagicSize] = {'S', 'L', 'Z'};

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
  char digits[32];
  if (piece) {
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
  static_assert(std::all_of(std::begin(kMagicExtensions), std::end(kMagicExtensions),
                            [](const MagicExtension& m) { return m.magic.size() <= kResourceMagicMax; }));
  for (const MagicExtension& m : kMagicExtensions) {
    if (data.size() >= m.magic.size() &&
        std::equal(m.magic.begin(), m.magic.end(), data.begin(),
                   [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
      return m.extension;
    }
  }
  return "dat";
}

Replacement find_replacement(const ResourceNames& names, int number, std::optional<int> piece) {
  Replacement found;
  for (std::string_view extension : kReplacementExtensions) {
    found.name = resource_file_name(names, number, piece, extension);
    if (!may_be_in(names.present, std::string_view(found.name).substr(names.dir.size() + 1))) continue;
    found.file = open_file(found.name, "rb");
    if (found.file) return found;
  }
  found.name.clear();
  return found;
}

void report_replacement_failure(ReplacementStatus status, const std::string& name) {
  switch (status) {
    case ReplacementStatus::Ok:
      break;
    case ReplacementStatus::CantOpen:
      std::printf("\nCan't open file %s", name.c_str());
      break;
    case ReplacementStatus::CantRead:
      std::printf("\nCan't read file %s", name.c_str());
      break;
    case ReplacementStatus::TooLarge:
      std::printf("\nReplacement %s is too large for a container (2 GiB or more)", name.c_str());
      break;
    case ReplacementStatus::CantEncode:
      std::printf("\nCan't encode %s", name.c_str());
      break;
  }
}

ReplacementStatus load_replacement(FILE* file, const StoredForm& form, std::vector<uint8_t>& stored,
                                   unsigned threads) {
  std::vector<uint8_t> content;
  if (!read_whole_file(file, content)) return ReplacementStatus::CantRead;
  if (content.size() > kMglkMaxSize) return ReplacementStatus::TooLarge;
  if (!form.stream) {
    stored = std::move(content);
    return ReplacementStatus::Ok;
  }
  if (!slz_build_stream(content, form.type, stored, threads)) return ReplacementStatus::CantEncode;
  content = std::vector<uint8_t>();  // gone before the magic's insert may copy the stream
  if (form.magic) stored.insert(stored.begin(), std::begin(kSlzMagic), std::end(kSlzMagic));
  return ReplacementStatus::Ok;
}

TakeStatus take_replacement_now(const ResourceNames& names, int number, std::optional<int> piece,
                                const StoredForm& form, std::vector<uint8_t>& stored) {
  Replacement found = find_replacement(names, number, piece);
  if (!found.file) return TakeStatus::None;
  std::printf("\n+ %s", found.name.c_str());
  const ReplacementStatus status = load_replacement(found.file.get(), form, stored);
  report_replacement_failure(status, found.name);
  return status == ReplacementStatus::Ok ? TakeStatus::Replaced : TakeStatus::Failed;
}

bool write_resource_file(const std::string& name, std::span<const uint8_t> data) {
  std::printf("\n%s", name.c_str());
  FilePtr file = open_file(name, "wb");
  if (!file) {
    std::printf("\nCan't open file %s", name.c_str());
    return false;
  }
  const bool written = write_all(file.get(), data);
  if (!close_written(file) || !written) {
    plat_remove_file(name.c_str());
    std::printf("\nCan't write file %s", name.c_str());
    return false;
  }
  return true;
}
