#include "mglk/mglk_layout.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/platform.h"
#include "slz/slz.h"

namespace {

constexpr uint32_t kMaxPieceCount = 254;

// The kind probe over any way of reading bytes at an offset inside the entry.
// It reads nothing past the entry: an SLZ header needs 9 bytes, which an
// entry of 8 cannot fill, and a table whose last pair reaches past the entry
// cannot end at align4(o + l) = L, since 8c < L and L a multiple of 4 leave
// room for the whole table.
template <class ReadAt>
bool probe_with(uint32_t length, ReadAt read_at, EntryKind& kind) {
  kind = EntryKind::Plain;
  if (length < 8) return true;

  uint8_t head[kSlzHeaderSize] = {};
  const size_t head_size = std::min<size_t>(length, kSlzHeaderSize);
  if (!read_at(0, head, head_size)) return false;

  if (slz_probe_fill({head, head_size}, length)) {
    kind = EntryKind::Slz;
    return true;
  }

  const uint64_t count = load_u32le(head);
  if (count == 0 || count > kMaxPieceCount || count * 8 >= length) return true;
  const uint64_t last_pair = 4 + 8 * (count - 1);
  if (last_pair + 8 > length) return true;
  uint8_t pair[8];
  if (!read_at(static_cast<uint32_t>(last_pair), pair, sizeof pair)) return false;
  const uint64_t end = uint64_t{load_u32le(pair)} + load_u32le(pair + 4);
  if (align4(end) == length) kind = EntryKind::Nested;
  return true;
}

// The entry's first bytes in one read past the stream's buffer, which a
// seek to each of thousands of entries would only refill; the probe's one
// further read, for a nested pack's last pair, goes to the file too.
bool load_type_and_kind(FILE* container, MglkEntry& entry) {
  uint8_t head[kSlzHeaderSize] = {};
  const size_t head_size = std::min<size_t>(entry.length, sizeof head);
  const uint64_t offset = static_cast<uint64_t>(entry.offset);
  if (plat_read_at(container, offset, head, head_size) != head_size) return false;
  entry.type_byte = head[0];
  return probe_with(
      entry.length,
      [&](uint32_t at, uint8_t* out, size_t count) {
        if (at + count <= head_size) {
          std::memcpy(out, head + at, count);
          return true;
        }
        return plat_read_at(container, offset + at, out, count) == count;
      },
      entry.kind);
}

}  // namespace

EntryKind probe_entry_kind(std::span<const uint8_t> entry_bytes) {
  EntryKind kind;
  const uint32_t length = static_cast<uint32_t>(std::min<size_t>(entry_bytes.size(), UINT32_MAX));
  probe_with(
      length,
      [&](uint32_t at, uint8_t* out, size_t count) {
        std::memcpy(out, entry_bytes.data() + at, count);
        return true;
      },
      kind);
  return kind;
}

Failure load_mglk_layout(FILE* container, const std::string& path, MglkLayout& layout) {
  layout = MglkLayout{};
  const int64_t file_length = plat_file_length(container);
  if (file_length < 0) return Failure::cant_read(path);
  const uint64_t size = static_cast<uint64_t>(file_length);
  if (size < kMglkMagicSize) return not_mglk_container(path);
  if (!plat_seek(container, 0) || !read_exact(container, layout.header.data(), kMglkMagicSize)) {
    return Failure::cant_read(path);
  }
  if (std::memcmp(layout.header.data(), kMglkMagic, kMglkMagicSize) != 0) {
    return not_mglk_container(path);
  }
  if (size > kMglkMaxSize) return mglk_too_large(path);

  if (size < kMglkHeaderSize) return mglk_tables_cut(path);
  if (!read_exact(container, layout.header.data() + kMglkMagicSize,
                  kMglkHeaderSize - kMglkMagicSize)) {
    return Failure::cant_read(path);
  }
  const uint8_t* header = layout.header.data();

  // The chained length table and indexed_count in one read.
  const size_t chained_count = load_u16le(header + kChainedCountPos);
  const uint64_t index_base = kMglkHeaderSize + 4 * uint64_t{chained_count};
  if (index_base + 4 > size) return mglk_tables_cut(path);
  std::vector<uint8_t> chained_table(4 * chained_count + 4);
  if (!read_exact(container, chained_table.data(), chained_table.size())) {
    return Failure::cant_read(path);
  }
  layout.index_base = static_cast<int32_t>(index_base);

  const uint64_t indexed_count = load_u32le(chained_table.data() + 4 * chained_count);
  if (index_base + 4 + 8 * indexed_count > size) return mglk_tables_cut(path);

  // Every position below is at most index_base + 2 x (4 GiB - 1) and so
  // exact in 64 bits; an end within the file keeps it below 2 GiB.
  // The index table in one read too: the check above bounds it by the file.
  std::vector<uint8_t> index_table(8 * static_cast<size_t>(indexed_count));
  if (!read_exact(container, index_table.data(), index_table.size())) {
    return Failure::cant_read(path);
  }
  layout.indexed.resize(static_cast<size_t>(indexed_count));
  for (size_t i = 0; i < layout.indexed.size(); ++i) {
    const uint8_t* pair = index_table.data() + 8 * i;
    const uint64_t start = index_base + load_u32le(pair);
    const uint32_t length = load_u32le(pair + 4);
    if (start + length > size) return mglk_entry_past_end(path, static_cast<int>(i));
    layout.indexed[i].offset = static_cast<int32_t>(start);
    layout.indexed[i].length = length;
  }

  const uint64_t block_start = index_base + load_u32le(header + kBlockOffsetPos);
  const uint32_t block_length = load_u32le(header + kBlockLengthPos);
  if (block_start + block_length > size) return mglk_block_past_end(path);
  layout.middle_block = {static_cast<int32_t>(block_start), block_length};

  layout.chained.resize(chained_count);
  uint64_t start = block_start + block_length;
  for (size_t k = 0; k < chained_count; ++k) {
    const uint32_t length = load_u32le(chained_table.data() + 4 * k);
    if (start + length > size) return mglk_entry_past_end(path, chained_number(layout, k));
    layout.chained[k].offset = static_cast<int32_t>(start);
    layout.chained[k].length = length;
    start += align4(length);
  }

  for (MglkEntry& entry : layout.indexed) {
    if (!load_type_and_kind(container, entry)) return Failure::cant_read(path);
  }
  for (MglkEntry& entry : layout.chained) {
    if (!load_type_and_kind(container, entry)) return Failure::cant_read(path);
  }
  return {};
}

bool read_entry_bytes(FILE* container, const MglkEntry& entry, std::vector<uint8_t>& bytes) {
  bytes.resize(entry.length);
  return plat_seek(container, static_cast<uint64_t>(entry.offset)) &&
         read_exact(container, bytes.data(), bytes.size());
}

Failure open_mglk_container(const std::string& path, InputFile& container, MglkLayout& layout) {
  if (Failure f = open_input(path, container)) return f;
  return load_mglk_layout(container.get(), path, layout);
}
