// list: one line per TBL row, what unpack would make of it, without
// extracting anything. Only the samples the classifier needs are read and
// decoded, on every core, so a listing costs a small part of an unpack.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_index.h"
#include "archive/archive_paths.h"
#include "archive/classify.h"
#include "archive/entry_sample.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/paths.h"
#include "common/work_queue.h"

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

void append_row(std::string& text, int width, size_t index, const ArchiveEntry& entry,
                const char* form, uint32_t content, const char* type, const char* file) {
  char number[32];
  std::snprintf(number, sizeof number, "%05i", static_cast<int>(index));
  append_format(text, "\n%-*s  %10" PRIu32 "  %10" PRIu32 "  %-6s  %10" PRIu32 "  %-8s  %s", width,
                number, entry_offset(entry), entry.size, form, content, type, file);
}

// Rows that one job lists: reading and classifying thousands of entries a
// few system calls each is shared out over the cores a batch at a time.
constexpr size_t kListBatch = 32;

// What a job made of its batch: the rows' text up to the first entry that
// is reported, that entry's failure, and the sums over the rows listed.
struct ListedBatch {
  std::string text;
  Failure failure;
  bool stop = false;      // a read failure: the listing ends after it
  size_t listed_end = 0;  // the entry after the last one looked at
  uint64_t non_empty = 0;
  uint64_t compressed = 0;
  uint64_t stored_bytes = 0;
  uint64_t content_bytes = 0;
};

// Lists entries [begin, end) into `out`, stopping after the first that is
// reported. Reads with plat_read_at only, so that jobs share the BIN.
void list_entries(const OpenedArchive& archive, const std::string& bin_path,
                  const std::string& base, int width, size_t begin, size_t end,
                  std::vector<uint8_t>& sample, ListedBatch& out) {
  for (size_t i = begin; i < end; ++i) {
    out.listed_end = i + 1;
    const ArchiveEntry& entry = archive.entries[i];
    if (entry.size == 0) {
      append_row(out.text, width, i, entry, "empty", 0, "-", "-");
      continue;
    }
    // unpack reports such an entry and writes nothing for it; so does list.
    if (Failure f = check_entry_extent(entry, i, archive.bin_length, bin_path)) {
      out.failure = std::move(f);
      return;
    }
    const ContentCategory* category = nullptr;
    uint32_t content_length = 0;
    if (!classify_entry(archive.bin.get(), entry, sample, category, content_length)) {
      out.failure = Failure::cant_read(bin_path);
      out.stop = true;
      return;
    }
    char form[8] = "stored";
    if (entry.compressed) std::snprintf(form, sizeof form, "slz%i", entry.slz_type);
    const std::string path = entry_output_path(*category, base, static_cast<int>(i));
    append_row(out.text, width, i, entry, form, content_length, category->name, path.c_str());
    ++out.non_empty;
    if (entry.compressed) ++out.compressed;
    out.stored_bytes += entry.size;
    out.content_bytes += content_length;
  }
}

}  // namespace

bool list_archive(const std::string& bin_path, const std::string& tbl_path, unsigned threads) {
  const std::string base = base_name_of(bin_path);
  threads = work_queue_threads(threads);
  OpenedArchive archive;
  Failure opened = open_archive(bin_path, tbl_path, archive);
  if (!opened) opened = probe_archive(archive, threads);
  if (Failure f = opened) {
    print_failure(f);
    return false;
  }
  const size_t count = entry_count(archive.entries);

  const int width = index_width(count);
  print_format("\n%-*s%s", width, "index", kListHeaderRest);
  bool ok = true;
  uint64_t non_empty = 0;
  uint64_t compressed = 0;
  uint64_t stored_bytes = 0;
  uint64_t content_bytes = 0;
  // Batches run ahead on every core; their text is printed in entry order.
  // A batch ends at an entry that is reported, and the next one (listed on
  // the consumer, which is rare) goes on from there.
  std::vector<std::vector<uint8_t>> samples(threads);
  const size_t batches = (count + kListBatch - 1) / kListBatch;
  OrderedResults<ListedBatch> listed;
  ordered_results_start(listed, threads, std::vector<uint64_t>(batches, 0), 0,
                        [&](size_t job, size_t worker) {
                          ListedBatch out;
                          const size_t begin = job * kListBatch;
                          list_entries(archive, bin_path, base, width, begin,
                                       std::min(count, begin + kListBatch), samples[worker], out);
                          return out;
                        });
  std::vector<uint8_t> sample;
  for (size_t job = 0; job < batches; ++job) {
    ListedBatch out = ordered_results_take(listed, job);
    const size_t end = std::min(count, (job + 1) * kListBatch);
    for (;;) {
      print_text(out.text);
      non_empty += out.non_empty;
      compressed += out.compressed;
      stored_bytes += out.stored_bytes;
      content_bytes += out.content_bytes;
      if (!out.failure) break;
      print_failure(out.failure);
      if (out.stop) return false;
      ok = false;
      const size_t next = out.listed_end;
      out = ListedBatch{};
      list_entries(archive, bin_path, base, width, next, end, sample, out);
    }
  }
  print_format("\nentries %" PRIu64 ", non-empty %" PRIu64 ", compressed %" PRIu64
               ", stored bytes %" PRIu64 ", content bytes %" PRIu64,
               uint64_t{count}, non_empty, compressed, stored_bytes, content_bytes);
  return ok;
}
