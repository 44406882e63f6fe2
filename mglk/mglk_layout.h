// The MGLK container layout: header, the chained length table, the index
// table, the middle block, and where every entry lies and what it holds.
//
//   0   "MGLK", 10 bytes, u16 chained_count Nc, 16 bytes
//   32  u32 block_offset (from index_base), u32 block_length
//   40  Nc x u32 chained lengths
//   index_base = 40 + 4 Nc: u32 indexed_count Ni, Ni x (u32 offset from
//       index_base, u32 length)
//
// Chained entry 0 starts right behind the middle block, chained entry k at
// start(k - 1) + align4(length(k - 1)). Indexed entries are numbered 0..Ni-1,
// chained entries from Ni on.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file_io.h"
#include "mglk/mglk_failure.h"

constexpr size_t kMglkHeaderSize = 40;
constexpr char kMglkMagic[] = "MGLK";
constexpr size_t kMglkMagicSize = 4;
constexpr size_t kChainedCountPos = 14;
constexpr size_t kBlockOffsetPos = 32;
constexpr size_t kBlockLengthPos = 36;

// Positions are signed 32-bit, so a container stays below 2 GiB.
constexpr uint64_t kMglkMaxSize = INT32_MAX;

enum class EntryKind : uint8_t { Plain = 0, Slz = 1, Nested = 2 };

struct MglkEntry {
  int32_t offset = 0;     // absolute position of the first byte
  uint32_t length = 0;    // from its table
  uint8_t type_byte = 0;  // the first byte (0 for an empty entry); the SLZ type when kind is Slz
  EntryKind kind = EntryKind::Plain;
};

struct MglkBlock {
  int32_t offset = 0;  // absolute
  uint32_t length = 0;
};

struct MglkLayout {
  std::array<uint8_t, kMglkHeaderSize> header{};
  int32_t index_base = 0;
  std::vector<MglkEntry> indexed;
  MglkBlock middle_block;
  std::vector<MglkEntry> chained;
};

constexpr uint64_t align4(uint64_t x) { return (x + 3) & ~uint64_t{3}; }

// The number that names chained entry k's files.
inline int chained_number(const MglkLayout& layout, size_t k) {
  return static_cast<int>(layout.indexed.size() + k);
}

// Where the header and both tables end: everything the rebuild patches.
inline uint64_t tables_end(const MglkLayout& layout) {
  return static_cast<uint64_t>(layout.index_base) + 4 + 8 * uint64_t{layout.indexed.size()};
}

// Kind of an entry of length L, in this order: Plain when L < 8; Slz when
// it begins with an SLZ header of type 1 or 3, or of type 0 with packed =
// unpacked, whose packed size + 9 is L; Nested when it begins with a count
// of 1 to 254 pieces whose table fits below L and whose last piece ends,
// raised to a multiple of 4, at L; else Plain.
// This one takes the entry held whole in `entry_bytes`; the layout's loader
// probes the same way, reading only inside each entry.
EntryKind probe_entry_kind(std::span<const uint8_t> entry_bytes);

// Reads the header and both tables of a container opened "rb", places every
// entry, reads its type byte and probes its kind. A file that does not begin
// with the magic is no container at all and is refused first, whatever its
// size: read as one, a BIN or a file of zeros would be taken apart or
// rewritten. Every count and position is
// checked against the file's length before anything is allocated or read, so
// a layout that loads describes only bytes that exist; the failures name the
// container `path`. Leaves the stream at an arbitrary position.
Failure load_mglk_layout(FILE* container, const std::string& path, MglkLayout& layout);

// Reads an entry's stored bytes whole. False on a read failure.
bool read_entry_bytes(FILE* container, const MglkEntry& entry, std::vector<uint8_t>& bytes);

// Opens `path` and loads it. Both container modes start here, before they
// write anything.
Failure open_mglk_container(const std::string& path, InputFile& container, MglkLayout& layout);
