#include "archive/entry_sample.h"

#include <algorithm>

#include "common/platform.h"
#include "slz/slz.h"

namespace {

// The first bytes of an entry's content and its length, as the classifier
// wants them.
bool take_sample(FILE* bin, const ArchiveEntry& entry, std::vector<uint8_t>& sample,
                 uint32_t& content_length) {
  if (!entry.compressed) {
    content_length = entry.size;
    // Read only what the classifier can look at: for most entries the
    // first few KiB, not the whole sample.
    const size_t n = std::min(static_cast<size_t>(entry.size), kStoredSampleMax);
    const size_t prefix = std::min(n, kClassifierPrefix);
    sample.resize(prefix);
    if (plat_read_at(bin, entry_offset(entry), sample.data(), prefix) != prefix) return false;
    const size_t extent = classifier_extent(sample, n);
    if (extent == prefix) return true;
    sample.resize(extent);
    return plat_read_at(bin, uint64_t{entry_offset(entry)} + prefix, sample.data() + prefix,
                        extent - prefix) == extent - prefix;
  }
  std::vector<uint8_t> stream;
  const size_t prefix =
      std::min(static_cast<size_t>(entry.size), slz_stream_prefix_for(kDecodedSampleMax));
  stream.resize(prefix);
  if (plat_read_at(bin, entry_offset(entry), stream.data(), prefix) != prefix) return false;
  SlzHeader header;
  size_t body_offset = 0;
  // A compressed entry is at least a header long, so this holds; a damaged
  // body is found and reported when the entry is extracted.
  if (!slz_parse_header(stream, header, body_offset)) return false;
  content_length = header.unpacked_size;
  sample = slz_decompress(stream, kDecodedSampleMax).data;
  return true;
}

}  // namespace

bool classify_entry(FILE* bin, const ArchiveEntry& entry, std::vector<uint8_t>& sample,
                    const ContentCategory*& category, uint32_t& content_length) {
  if (!take_sample(bin, entry, sample, content_length)) return false;
  const ContentSample facts{sample, content_length, entry.size, entry.data_word};
  category = &classify_content(facts);
  return true;
}
