// list: one line per TBL row, what unpack would make of it, without
// extracting anything. Only the samples the classifier needs are read and
// decoded, so a listing costs a small part of an unpack.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_index.h"
#include "archive/archive_paths.h"
#include "archive/classify.h"
#include "archive/entry_sample.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/paths.h"

namespace {

// Columns: index (five digits at least, as in file names), offset in the
// BIN, stored size, form (stored, slzT, or empty), content size (decoded
// for a compressed entry), category, and the file unpack writes ("-" for
// none). Numbers are decimal and right-aligned; the file is the rest of
// the line, so a path with blanks still reads whole. The index column is
// as wide as the archive's last index needs, so that an archive of more
// than 100000 entries keeps its columns in line.
constexpr const char kListHeaderRest[] =
    "      offset      stored  form       content  type      file";

int index_width(size_t entries) {
  int width = 5;
  for (size_t last = entries > 0 ? entries - 1 : 0; last >= 100000; last /= 10) ++width;
  return width;
}

void print_row(int width, size_t index, const ArchiveEntry& entry, const char* form,
               uint32_t content, const char* type, const char* file) {
  char number[32];
  std::snprintf(number, sizeof number, "%05i", static_cast<int>(index));
  print_format("\n%-*s  %10" PRIu32 "  %10" PRIu32 "  %-6s  %10" PRIu32 "  %-8s  %s", width, number,
               entry_offset(entry), entry.size, form, content, type, file);
}

}  // namespace

bool list_archive(const std::string& bin_path, const std::string& tbl_path) {
  const std::string base = base_name_of(bin_path);
  OpenedArchive archive;
  Failure opened = open_archive(bin_path, tbl_path, archive);
  if (!opened) opened = probe_archive(archive);
  if (Failure f = opened) {
    print_failure(f);
    return false;
  }
  const std::vector<ArchiveEntry>& entries = archive.entries;

  const int width = index_width(entry_count(entries));
  print_format("\n%-*s%s", width, "index", kListHeaderRest);
  bool ok = true;
  uint64_t non_empty = 0;
  uint64_t compressed = 0;
  uint64_t stored_bytes = 0;
  uint64_t content_bytes = 0;
  std::vector<uint8_t> sample;
  for (size_t i = 0; i < entry_count(entries); ++i) {
    const ArchiveEntry& entry = entries[i];
    if (entry.size == 0) {
      print_row(width, i, entry, "empty", 0, "-", "-");
      continue;
    }
    // unpack reports such an entry and writes nothing for it; so does list.
    if (Failure f = check_entry_extent(entry, i, archive.bin_length, bin_path)) {
      print_failure(f);
      ok = false;
      continue;
    }
    const ContentCategory* category = nullptr;
    uint32_t content_length = 0;
    if (!classify_entry(archive.bin.get(), entry, sample, category, content_length)) {
      print_failure(Failure::cant_read(bin_path));
      return false;
    }
    char form[8] = "stored";
    if (entry.compressed) std::snprintf(form, sizeof form, "slz%i", entry.slz_type);
    const std::string path = entry_output_path(*category, base, static_cast<int>(i));
    print_row(width, i, entry, form, content_length, category->name, path.c_str());
    ++non_empty;
    if (entry.compressed) ++compressed;
    stored_bytes += entry.size;
    content_bytes += content_length;
  }
  print_format("\nentries %" PRIu64 ", non-empty %" PRIu64 ", compressed %" PRIu64
               ", stored bytes %" PRIu64 ", content bytes %" PRIu64,
               uint64_t{entry_count(entries)}, non_empty, compressed, stored_bytes, content_bytes);
  return ok;
}
