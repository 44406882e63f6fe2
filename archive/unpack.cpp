// unpack: every non-empty entry of a BIN archive into a file of its own,
// sorted by content below a directory named after the BIN.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_index.h"
#include "archive/archive_io.h"
#include "archive/archive_paths.h"
#include "archive/classify.h"
#include "common/files.h"
#include "common/platform.h"
#include "slz/slz.h"

namespace {

// Every token yields at least as many bytes as it takes, and a flag byte
// serves eight tokens, so this many stream bytes always hold the tokens of
// the first kDecodedSampleMax decoded bytes.
constexpr size_t kSampleStreamMax = kSlzHeaderSize + 3 * kDecodedSampleMax;

// The first bytes of an entry's content and its length, as the classifier
// wants them. A compressed entry is decoded only as far as the sample
// reaches; its length comes from the header.
bool take_sample(FILE* bin, const ArchiveEntry& entry, std::vector<uint8_t>& sample,
                 uint32_t& content_length) {
  if (!entry.compressed) {
    content_length = static_cast<uint32_t>(entry.size);
    // Read only what the classifier can look at: for most entries the
    // first few KiB, not the whole sample.
    const size_t n = std::min(static_cast<size_t>(entry.size), kStoredSampleMax);
    const size_t prefix = std::min(n, kClassifierPrefix);
    if (!read_at(bin, entry.offset, prefix, sample)) return false;
    const size_t extent = classifier_extent(sample, n);
    if (extent == prefix) return true;
    sample.resize(extent);
    return read_exact(bin, sample.data() + prefix, extent - prefix);
  }
  std::vector<uint8_t> stream;
  size_t prefix = std::min(static_cast<size_t>(entry.size), kSampleStreamMax);
  if (!read_at(bin, entry.offset, prefix, stream)) return false;
  SlzHeader header;
  size_t body_offset = 0;
  // A compressed entry is at least a header long, so this holds; a damaged
  // body is found and reported when the entry is extracted.
  if (!slz_parse_header(stream, header, body_offset)) return false;
  content_length = header.unpacked_size;
  sample = slz_decompress(stream, kDecodedSampleMax).data;
  return true;
}

// What the extraction pass keeps from one entry to the next.
struct Extraction {
  FILE* bin;
  const std::string& bin_path;
  CopyBuffer buffer;
  // Parent directories already made: thousands of entries share a few.
  std::vector<std::string> made_dirs;
};

// Writes the entry's decoded or stored bytes to `out`, printing what failed.
bool write_entry_content(Extraction& x, const ArchiveEntry& entry, int index, FILE* out) {
  if (!entry.compressed) {
    if (!plat_seek(x.bin, entry.offset)) {
      std::printf("\nCan't read file %s", x.bin_path.c_str());
      return false;
    }
    CopyStatus copied = copy_range_through(static_cast<uint64_t>(entry.size), x.bin, out, x.buffer);
    report_copy_failure(copied, x.bin_path, entry.path);
    return copied == CopyStatus::Ok;
  }
  std::vector<uint8_t> stream;
  if (!read_at(x.bin, entry.offset, static_cast<size_t>(entry.size), stream)) {
    std::printf("\nCan't read file %s", x.bin_path.c_str());
    return false;
  }
  SlzDecoded decoded = slz_decompress(stream);
  stream = std::vector<uint8_t>();  // hold one of the two buffers at a time
  if (decoded.status != SlzStatus::Ok) {
    std::printf("\nDamaged SLZ stream in entry %i of %s", index, x.bin_path.c_str());
    return false;
  }
  if (!write_all(out, decoded.data)) {
    std::printf("\nCan't write file %s", entry.path.c_str());
    return false;
  }
  return true;
}

// Creates the entry's file, and its parent directories unless an earlier
// entry made them. A directory that has gone since is made again.
FilePtr create_entry_file(Extraction& x, const std::string& path) {
  const std::string parent = path.substr(0, file_name_start(path));
  auto made = std::find(x.made_dirs.begin(), x.made_dirs.end(), parent);
  if (made != x.made_dirs.end()) {
    if (FilePtr out = open_file(path, "wb")) return out;
    x.made_dirs.erase(made);
  }
  make_parent_dirs(path);
  FilePtr out = open_file(path, "wb");
  if (out) x.made_dirs.push_back(parent);
  return out;
}

// Creates the entry's file and fills it. An entry that fails (damaged stream,
// read or write failure) leaves no file behind, not even one from an earlier
// run, so every file in the tree is a complete extraction. A file that cannot
// be created is reported and the run goes on with the next entry.
bool extract_entry(Extraction& x, const ArchiveEntry& entry, int index) {
  FilePtr out = create_entry_file(x, entry.path);
  if (!out) {
    std::printf("\nCan't open file %s", entry.path.c_str());
    return false;
  }
  // Written in blocks of up to 48 MiB: a stream buffer would only add a copy.
  std::setvbuf(out.get(), nullptr, _IONBF, 0);
  bool ok = write_entry_content(x, entry, index, out.get());
  if (!close_written(out) && ok) {
    std::printf("\nCan't write file %s", entry.path.c_str());
    ok = false;
  }
  if (!ok) plat_remove_file(entry.path.c_str());
  return ok;
}

}  // namespace

bool unpack_archive(const std::string& bin_path, const std::string& tbl_path) {
  const std::string base = base_name_of(bin_path);
  OpenedArchive archive;
  if (!open_archive(bin_path, tbl_path, "\nAnalyzing files, please wait...\n", archive)) {
    return false;
  }
  std::vector<ArchiveEntry>& entries = archive.entries;
  FILE* bin = archive.bin.get();

  // Analysis pass: every entry gets its path before anything is written. An
  // entry that cannot be read is reported and keeps no path, so it is
  // skipped; the rest of the archive is still extracted.
  bool ok = true;
  std::vector<uint8_t> sample;
  sample.reserve(kStoredSampleMax);
  for (size_t i = 0; i < entry_count(entries); ++i) {
    ArchiveEntry& entry = entries[i];
    EntryExtent extent = entry_extent(entry, archive.bin_length);
    if (extent == EntryExtent::Empty) continue;
    if (extent != EntryExtent::Inside) {
      report_entry_extent(extent, i, bin_path, tbl_path);
      ok = false;
      continue;
    }
    uint32_t content_length = 0;
    if (!take_sample(bin, entry, sample, content_length)) {
      std::printf("\nCan't read file %s", bin_path.c_str());
      ok = false;
      continue;
    }
    ContentSample facts{sample, content_length, static_cast<uint32_t>(entry.size), entry.data_word};
    entry.path = entry_output_path(classify_content(facts), base, static_cast<int>(i));
  }

  // Extraction pass.
  Extraction extraction{bin, bin_path, {}, {}};
  for (size_t i = 0; i < entry_count(entries); ++i) {
    const ArchiveEntry& entry = entries[i];
    if (entry.path.empty()) continue;
    std::printf("\n%s", entry.path.c_str());
    if (!extract_entry(extraction, entry, static_cast<int>(i))) ok = false;
  }
  return ok;
}
