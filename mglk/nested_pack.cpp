#include "mglk/nested_pack.h"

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

// One row of a nested pack's table and what lies at its offset.
struct NestedPiece {
  uint32_t offset = 0;
  uint32_t length = 0;
  // The stream at `offset`, header and body, when both lie inside the pack.
  std::optional<std::span<const uint8_t>> stream;
  StoredForm form;
};

std::span<const uint8_t> stored_range(std::span<const uint8_t> pack, const NestedPiece& piece) {
  const size_t begin = std::min<size_t>(piece.offset, pack.size());
  const size_t end = std::min<uint64_t>(uint64_t{piece.offset} + piece.length, pack.size());
  return pack.subspan(begin, end - begin);
}

void find_stream(std::span<const uint8_t> pack, NestedPiece& piece) {
  if (piece.offset > pack.size()) return;
  const std::span<const uint8_t> rest = pack.subspan(piece.offset);
  SlzHeader header;
  size_t body_offset = 0;
  if (!slz_parse_header(rest, header, body_offset)) return;
  // A stored stream's body is as long as its unpacked size, whatever the
  // packed size says; that is what the decoder takes.
  const uint64_t body = header.type == 0 ? header.unpacked_size : header.packed_size;
  if (body_offset + body > rest.size()) return;
  piece.stream = rest.first(body_offset + static_cast<size_t>(body));
  piece.form = {true, body_offset > kSlzHeaderSize, header.type};
}

// The pieces of a pack, or nothing when its table does not fit inside it.
std::optional<std::vector<NestedPiece>> read_pieces(std::span<const uint8_t> pack) {
  if (pack.size() < 4) return std::nullopt;
  const uint64_t count = load_u32le(pack.data());
  if (4 + 8 * count > pack.size()) return std::nullopt;
  std::vector<NestedPiece> pieces(static_cast<size_t>(count));
  for (size_t k = 0; k < pieces.size(); ++k) {
    pieces[k].offset = load_u32le(pack.data() + 4 + 8 * k);
    pieces[k].length = load_u32le(pack.data() + 8 + 8 * k);
    find_stream(pack, pieces[k]);
  }
  return pieces;
}

void print_damaged_pack(const ResourceNames& names, int number) {
  std::printf("\nDamaged nested pack in entry %i of %s", number, names.container.c_str());
}

void print_too_large(const ResourceNames& names) {
  std::printf("\nCan't rebuild %s: it would grow to 2 GiB or more", names.container.c_str());
}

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
  // Measured before it is read: a file of many GiB must not be held first.
  const int64_t length = plat_file_length(file);
  if (length < 0) return ReplacementStatus::CantRead;
  if (static_cast<uint64_t>(length) > kMglkMaxSize) return ReplacementStatus::TooLarge;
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

ExtractStatus extract_nested_pack(std::span<const uint8_t> pack, const ResourceNames& names,
                                  int number) {
  const std::optional<std::vector<NestedPiece>> pieces = read_pieces(pack);
  if (!pieces) {
    print_damaged_pack(names, number);
    return ExtractStatus::Failed;
  }
  ExtractStatus status = ExtractStatus::Ok;
  for (size_t k = 0; k < pieces->size(); ++k) {
    const NestedPiece& piece = (*pieces)[k];
    const int index = static_cast<int>(k);
    if (!piece.stream) {
      const std::string name = resource_file_name(names, number, index, "dat");
      if (!write_resource_file(name, stored_range(pack, piece))) return ExtractStatus::Failed;
      continue;
    }
    const SlzDecoded decoded = slz_decompress(*piece.stream);
    if (decoded.status != SlzStatus::Ok) {
      // Left out rather than written half-decoded: the rebuild then keeps
      // the old piece.
      std::printf("\nDamaged SLZ stream in piece %i of entry %i of %s", index, number,
                  names.container.c_str());
      status = ExtractStatus::Damaged;
      continue;
    }
    const std::string name =
        resource_file_name(names, number, index, resource_extension(decoded.data));
    if (!write_resource_file(name, decoded.data)) return ExtractStatus::Failed;
  }
  return status;
}

std::optional<std::vector<StoredForm>> nested_piece_forms(std::span<const uint8_t> pack) {
  const std::optional<std::vector<NestedPiece>> pieces = read_pieces(pack);
  if (!pieces) return std::nullopt;
  std::vector<StoredForm> forms;
  forms.reserve(pieces->size());
  for (const NestedPiece& piece : *pieces) forms.push_back(piece.form);
  return forms;
}

bool rebuild_nested_pack(std::span<const uint8_t> pack, const ResourceNames& names, int number,
                         const PieceReplacements& replacements, std::vector<uint8_t>& new_pack) {
  const std::optional<std::vector<NestedPiece>> pieces = read_pieces(pack);
  if (!pieces) {
    print_damaged_pack(names, number);
    return false;
  }
  // Count and table first, filled in once the pieces are placed.
  new_pack.assign(4 + 8 * pieces->size(), 0);
  store_u32le(new_pack.data(), static_cast<uint32_t>(pieces->size()));
  std::vector<uint8_t> replaced;
  for (size_t k = 0; k < pieces->size(); ++k) {
    const NestedPiece& piece = (*pieces)[k];
    std::span<const uint8_t> bytes = stored_range(pack, piece);
    switch (replacements(static_cast<int>(k), piece.form, replaced)) {
      case TakeStatus::Failed:
        return false;
      case TakeStatus::Replaced:
        bytes = replaced;
        break;
      case TakeStatus::None:
        break;
    }
    if (align4(new_pack.size() + uint64_t{bytes.size()}) > kMglkMaxSize) {
      print_too_large(names);
      return false;
    }
    store_u32le(new_pack.data() + 4 + 8 * k, static_cast<uint32_t>(new_pack.size()));
    store_u32le(new_pack.data() + 8 + 8 * k, static_cast<uint32_t>(bytes.size()));
    new_pack.insert(new_pack.end(), bytes.begin(), bytes.end());
    new_pack.resize(static_cast<size_t>(align4(new_pack.size())), 0);
  }
  return true;
}

bool rebuild_nested_pack(std::span<const uint8_t> pack, const ResourceNames& names, int number,
                         std::vector<uint8_t>& new_pack) {
  return rebuild_nested_pack(
      pack, names, number,
      [&](int piece, const StoredForm& form, std::vector<uint8_t>& stored) {
        return take_replacement_now(names, number, piece, form, stored);
      },
      new_pack);
}
