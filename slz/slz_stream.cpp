// A stream's frame: the optional magic and the 9-byte header, read,
// written and probed in this one place.
#include <cstring>

#include "slz/slz.h"
#include "slz/slz_bytes.h"
#include "slz/slz_format.h"

void slz_store_header(uint8_t* at, const SlzHeader& header) {
  at[0] = header.type;
  slz_store_u32le(at + 1, header.packed_size);
  slz_store_u32le(at + 5, header.unpacked_size);
}

bool slz_parse_header(std::span<const uint8_t> stream, SlzHeader& header, size_t& body_offset) {
  size_t m = 0;
  if (stream.size() >= kSlzMagicSize && std::memcmp(stream.data(), kSlzMagic, kSlzMagicSize) == 0) {
    m = kSlzMagicSize;
  }
  if (stream.size() - m < kSlzHeaderSize) return false;
  header.type = stream[m];
  header.packed_size = slz_load_u32le(stream.data() + m + 1);
  header.unpacked_size = slz_load_u32le(stream.data() + m + 5);
  body_offset = m + kSlzHeaderSize;
  return true;
}

std::optional<uint8_t> slz_probe_fill(std::span<const uint8_t> first, uint64_t entry_size) {
  constexpr size_t kPackedEnd = 5;  // the type byte and the packed size
  if (first.size() < kPackedEnd) return std::nullopt;
  const uint8_t type = first[0];
  // In 64 bits: a packed size near 4 GiB must not wrap onto the entry size.
  const uint64_t packed = slz_load_u32le(first.data() + 1);
  if (packed + kSlzHeaderSize != entry_size) return std::nullopt;
  if (type == 1 || type == 3) return type;
  if (type == 0 && first.size() >= kSlzHeaderSize && packed == slz_load_u32le(first.data() + 5))
    return type;
  return std::nullopt;
}
