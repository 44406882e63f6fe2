// unpack: every non-empty entry of a BIN archive into a file of its own,
// sorted by content below a directory named after the BIN.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_index.h"
#include "archive/archive_io.h"
#include "archive/archive_paths.h"
#include "archive/classify.h"
#include "common/files.h"
#include "common/platform.h"
#include "common/work_queue.h"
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
    content_length = entry.size;
    // Read only what the classifier can look at: for most entries the
    // first few KiB, not the whole sample.
    const size_t n = std::min(static_cast<size_t>(entry.size), kStoredSampleMax);
    const size_t prefix = std::min(n, kClassifierPrefix);
    if (!read_at(bin, entry_offset(entry), prefix, sample)) return false;
    const size_t extent = classifier_extent(sample, n);
    if (extent == prefix) return true;
    sample.resize(extent);
    return read_exact(bin, sample.data() + prefix, extent - prefix);
  }
  std::vector<uint8_t> stream;
  size_t prefix = std::min(static_cast<size_t>(entry.size), kSampleStreamMax);
  if (!read_at(bin, entry_offset(entry), prefix, stream)) return false;
  SlzHeader header;
  size_t body_offset = 0;
  // A compressed entry is at least a header long, so this holds; a damaged
  // body is found and reported when the entry is extracted.
  if (!slz_parse_header(stream, header, body_offset)) return false;
  content_length = header.unpacked_size;
  sample = slz_decompress(stream, kDecodedSampleMax).data;
  return true;
}

// Each extracting thread copies stored bytes through a buffer of its own of
// at most this size, and decodes through pieces of a few hundred KiB, so
// memory stays small however large the entries and however many cores.
constexpr uint64_t kExtractChunkMax = 256 * 1024;
// Extraction is bound by the file system rather than the cores: past a few
// threads they only wait for each other on the directory and the journal.
constexpr unsigned kExtractThreadsDefault = 4;

// One extracting thread's memory, reused from entry to entry.
struct ExtractScratch {
  CopyBuffer copy;
  SlzChunkScratch decode;
};

// What the extraction found; the consumer prints it in entry order.
enum class ExtractStatus : uint8_t { Ok, CantOpen, CantRead, CantWrite, NoMemory, Damaged };

void report_extract_failure(ExtractStatus status, const std::string& bin_path,
                            const std::string& path, size_t index) {
  switch (status) {
    case ExtractStatus::Ok:
      break;
    case ExtractStatus::CantOpen:
      std::printf("\nCan't open file %s", path.c_str());
      break;
    case ExtractStatus::CantRead:
      std::printf("\nCan't read file %s", bin_path.c_str());
      break;
    case ExtractStatus::CantWrite:
      std::printf("\nCan't write file %s", path.c_str());
      break;
    case ExtractStatus::NoMemory:
      std::printf("\nNot enough memory to copy from %s", bin_path.c_str());
      break;
    case ExtractStatus::Damaged:
      std::printf("\nDamaged SLZ stream in entry %i of %s", static_cast<int>(index),
                  bin_path.c_str());
      break;
  }
}

// What the extracting threads share.
struct Extraction {
  FILE* bin;  // read only with plat_read_at, which any thread may call
  std::mutex dirs_mutex;
  // Parent directories already made: thousands of entries share a few.
  std::vector<std::string> made_dirs;
};

ExtractStatus from_copy_status(CopyStatus status) {
  switch (status) {
    case CopyStatus::Ok:
      return ExtractStatus::Ok;
    case CopyStatus::ShortRead:
      return ExtractStatus::CantRead;
    case CopyStatus::WriteFailed:
      return ExtractStatus::CantWrite;
    case CopyStatus::NoMemory:
      return ExtractStatus::NoMemory;
  }
  return ExtractStatus::CantRead;
}

ExtractStatus from_chunk_status(SlzChunkStatus status) {
  switch (status) {
    case SlzChunkStatus::Ok:
      return ExtractStatus::Ok;
    case SlzChunkStatus::Damaged:
      return ExtractStatus::Damaged;
    case SlzChunkStatus::ReadFailed:
      return ExtractStatus::CantRead;
    case SlzChunkStatus::WriteFailed:
      return ExtractStatus::CantWrite;
  }
  return ExtractStatus::CantRead;
}

// Writes the entry's decoded or stored bytes to `out`. A compressed entry
// is decoded a piece at a time, straight from the BIN into the file.
ExtractStatus write_entry_content(FILE* bin, const ArchiveEntry& entry, ExtractScratch& scratch,
                                  FILE* out) {
  const uint64_t size = entry.size;
  if (!entry.compressed) {
    return from_copy_status(copy_range_at(bin, entry_offset(entry), size, out, scratch.copy,
                                          kExtractChunkMax));
  }
  uint8_t head[kSlzMagicSize + kSlzHeaderSize];
  const size_t head_size = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  if (plat_read_at(bin, entry_offset(entry), head, head_size) != head_size) return ExtractStatus::CantRead;
  SlzHeader header;
  size_t body_offset = 0;
  // The analysis pass read this header already; an entry too short for
  // one is not taken for a compressed one.
  if (!slz_parse_header({head, head_size}, header, body_offset)) return ExtractStatus::Damaged;
  uint64_t position = entry_offset(entry) + body_offset;
  auto read = [&](uint8_t* data, size_t count) {
    const bool ok = plat_read_at(bin, position, data, count) == count;
    position += count;
    return ok;
  };
  auto write = [&](std::span<const uint8_t> data) { return write_all(out, data); };
  return from_chunk_status(
      slz_decompress_chunked(header, size - body_offset, read, write, scratch.decode));
}

// Creates the entry's file, and its parent directories unless an earlier
// entry made them. A directory that has gone since is made again.
FilePtr create_entry_file(Extraction& x, const std::string& path) {
  const std::string parent = path.substr(0, file_name_start(path));
  std::unique_lock<std::mutex> lock(x.dirs_mutex);
  auto made = std::find(x.made_dirs.begin(), x.made_dirs.end(), parent);
  if (made != x.made_dirs.end()) {
    lock.unlock();
    if (FilePtr out = open_file(path, "wb")) return out;
    lock.lock();
  }
  make_parent_dirs(path);
  if (std::find(x.made_dirs.begin(), x.made_dirs.end(), parent) == x.made_dirs.end()) {
    x.made_dirs.push_back(parent);
  }
  lock.unlock();
  return open_file(path, "wb");
}

// Creates the entry's file and fills it. An entry that fails (damaged stream,
// read or write failure) leaves no file behind, not even one from an earlier
// run, so every file in the tree is a complete extraction. Runs on any
// thread and prints nothing.
ExtractStatus extract_entry(Extraction& x, const ArchiveEntry& entry, const std::string& path,
                            ExtractScratch& scratch) {
  FilePtr out = create_entry_file(x, path);
  if (!out) return ExtractStatus::CantOpen;
  // Written in blocks as large as they come: a stream buffer would only add
  // a copy.
  std::setvbuf(out.get(), nullptr, _IONBF, 0);
  ExtractStatus status = write_entry_content(x.bin, entry, scratch, out.get());
  if (!close_written(out) && status == ExtractStatus::Ok) status = ExtractStatus::CantWrite;
  if (status != ExtractStatus::Ok) plat_remove_file(path.c_str());
  return status;
}

// An entry to extract and the category the analysis gave it: its path is
// formed from them when it is needed, so a table of millions of entries
// holds no names.
struct ExtractJob {
  uint32_t index = 0;
  uint8_t category = 0;  // in kContentCategories
};

}  // namespace

bool unpack_archive(const std::string& bin_path, const std::string& tbl_path, unsigned threads) {
  const std::string base = base_name_of(bin_path);
  OpenedArchive archive;
  if (!open_archive(bin_path, tbl_path, "\nAnalyzing files, please wait...\n", archive)) {
    return false;
  }
  std::vector<ArchiveEntry>& entries = archive.entries;
  FILE* bin = archive.bin.get();

  // Analysis pass: every entry gets its category before anything is
  // written. An entry that cannot be read is reported and skipped; the rest
  // of the archive is still extracted.
  bool ok = true;
  std::vector<uint8_t> sample;
  sample.reserve(kStoredSampleMax);
  std::vector<ExtractJob> jobs;
  for (size_t i = 0; i < entry_count(entries); ++i) {
    const ArchiveEntry& entry = entries[i];
    EntryExtent extent = entry_extent(entry, archive.bin_length);
    if (extent == EntryExtent::Empty) continue;
    if (extent == EntryExtent::PastEnd) {
      report_past_end(i, bin_path);
      ok = false;
      continue;
    }
    uint32_t content_length = 0;
    if (!take_sample(bin, entry, sample, content_length)) {
      std::printf("\nCan't read file %s", bin_path.c_str());
      ok = false;
      continue;
    }
    ContentSample facts{sample, content_length, entry.size, entry.data_word};
    const ContentCategory& category = classify_content(facts);
    jobs.push_back({static_cast<uint32_t>(i), static_cast<uint8_t>(&category - kContentCategories.data())});
  }
  sample = std::vector<uint8_t>();
  auto path_of = [&](const ExtractJob& job) {
    return entry_output_path(kContentCategories[job.category], base, static_cast<int>(job.index));
  };

  // Extraction pass: the entries are written by several threads at once,
  // and each one's name and failure printed in index order.
  if (threads == 0) threads = std::min(work_queue_threads(0), kExtractThreadsDefault);
  Extraction extraction{bin, {}, {}};
  std::vector<ExtractScratch> scratch(threads);
  std::vector<ExtractStatus> results(jobs.size(), ExtractStatus::Ok);
  WorkQueue queue;
  // Every entry needs only its thread's scratch, so none counts against a
  // budget.
  work_queue_start(queue, threads, std::vector<uint64_t>(jobs.size(), 0), 0,
                   [&](size_t job, size_t worker) {
                     results[job] = extract_entry(extraction, entries[jobs[job].index],
                                                  path_of(jobs[job]), scratch[worker]);
                   });
  for (size_t job = 0; job < jobs.size(); ++job) {
    const std::string path = path_of(jobs[job]);
    std::printf("\n%s", path.c_str());
    work_queue_wait(queue, job);
    report_extract_failure(results[job], bin_path, path, jobs[job].index);
    if (results[job] != ExtractStatus::Ok) ok = false;
    work_queue_release(queue, job);
  }
  return ok;
}
