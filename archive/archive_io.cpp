#include "archive/archive_io.h"

#include <algorithm>

#include "common/platform.h"
#include "slz/slz.h"

bool read_at(FILE* f, uint64_t offset, size_t count, std::vector<uint8_t>& out) {
  out.resize(count);
  return plat_seek(f, offset) && read_exact(f, out.data(), count);
}

namespace {

// The first bytes of an entry's content and its length, as the classifier
// wants them.
bool take_sample(FILE* bin, const ArchiveEntry& entry, std::vector<uint8_t>& sample,
                 uint32_t& content_length) {
  if (!entry.compressed) {
    content_length = static_cast<uint32_t>(entry.size);
    // Read only what the classifier can look at: for most entries the
    // first few KiB, not the whole sample.
    const size_t n = std::min(static_cast<size_t>(entry.size), kStoredSampleMax);
    const size_t prefix = std::min(n, kClassifierPrefix);
    sample.resize(prefix);
    if (plat_read_at(bin, entry.offset, sample.data(), prefix) != prefix) return false;
    const size_t extent = classifier_extent(sample, n);
    if (extent == prefix) return true;
    sample.resize(extent);
    return plat_read_at(bin, entry.offset + prefix, sample.data() + prefix, extent - prefix) ==
           extent - prefix;
  }
  std::vector<uint8_t> stream;
  const size_t prefix =
      std::min(static_cast<size_t>(entry.size), slz_stream_prefix_for(kDecodedSampleMax));
  stream.resize(prefix);
  if (plat_read_at(bin, entry.offset, stream.data(), prefix) != prefix) return false;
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
  const ContentSample facts{sample, content_length, static_cast<uint32_t>(entry.size),
                            entry.data_word};
  category = &classify_content(facts);
  return true;
}

SlzChunkStatus decode_entry(FILE* bin, const ArchiveEntry& entry, SlzChunkScratch& scratch,
                            const SlzOutputWriter& write) {
  const uint64_t size = static_cast<uint64_t>(entry.size);
  uint8_t head[kSlzMagicSize + kSlzHeaderSize];
  const size_t head_size = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  if (plat_read_at(bin, entry.offset, head, head_size) != head_size) {
    return SlzChunkStatus::ReadFailed;
  }
  SlzHeader header;
  size_t body_offset = 0;
  // The probe read this header already; an entry too short for one is not
  // taken for a compressed one.
  if (!slz_parse_header({head, head_size}, header, body_offset)) return SlzChunkStatus::Damaged;
  uint64_t position = entry.offset + body_offset;
  auto read = [&](uint8_t* data, size_t count) {
    const bool ok = plat_read_at(bin, position, data, count) == count;
    position += count;
    return ok;
  };
  return slz_decompress_chunked(header, size - body_offset, read, write, scratch);
}

void report_copy_failure(CopyStatus status, const std::string& source,
                         const std::string& destination) {
  switch (status) {
    case CopyStatus::Ok:
      break;
    case CopyStatus::ShortRead:
      std::printf("\nCan't read file %s", source.c_str());
      break;
    case CopyStatus::WriteFailed:
      std::printf("\nCan't write file %s", destination.c_str());
      break;
    case CopyStatus::NoMemory:
      std::printf("\nNot enough memory to copy from %s", source.c_str());
      break;
  }
}

bool open_archive(const std::string& bin_path, const std::string& tbl_path, const char* progress,
                  OpenedArchive& archive) {
  archive.tbl = open_file(tbl_path, "rb");
  if (!archive.tbl) {
    std::printf("\nCan't open file %s", tbl_path.c_str());
    return false;
  }
  archive.bin = open_file(bin_path, "rb");
  if (!archive.bin) {
    std::printf("\nCan't open file %s", bin_path.c_str());
    return false;
  }
  // Every read seeks first and then takes a known count, so a stream buffer
  // would only be refilled and copied through.
  std::setvbuf(archive.bin.get(), nullptr, _IONBF, 0);
  if (!load_archive_index(archive.tbl.get(), archive.entries)) {
    std::printf("\nCan't read file %s", tbl_path.c_str());
    return false;
  }
  std::printf("%s", progress);
  int64_t length = plat_file_length(archive.bin.get());
  if (length < 0 || !probe_compression(archive.bin.get(), archive.entries)) {
    std::printf("\nCan't read file %s", bin_path.c_str());
    return false;
  }
  archive.bin_length = static_cast<uint64_t>(length);
  return true;
}
