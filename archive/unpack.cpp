// unpack: every non-empty entry of a BIN archive into a file of its own,
// sorted by content below a directory named after the BIN.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_index.h"
#include "archive/archive_paths.h"
#include "archive/classify.h"
#include "archive/entry_sample.h"
#include "common/console.h"
#include "common/extracted_file.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/progress.h"
#include "common/work_queue.h"
#include "slz/slz.h"
#include "stored/stored.h"

namespace {

// Extraction is bound by the file system rather than the cores: past a few
// threads they only wait for each other on the directory and the journal.
constexpr unsigned kExtractThreadsDefault = 4;

// What the extracting threads share.
struct Extraction {
  const InputFile& bin;  // read only with plat_read_at, which any thread may call
  const std::string& tbl_path;
  // The inputs as files, so that no entry is put in their place.
  PlatFileId bin_id;
  PlatFileId tbl_id;
  std::mutex dirs_mutex;
  // Parent directories already made: thousands of entries share a few.
  std::vector<std::string> made_dirs;
};

// Creates the entry's file, and its parent directories unless an earlier
// entry made them. A directory that has gone since is made again.
Failure create_entry_file(Extraction& x, OutputFile& out) {
  const std::string parent = out.path().substr(0, file_name_start(out.path()));
  std::unique_lock<std::mutex> lock(x.dirs_mutex);
  auto made = std::find(x.made_dirs.begin(), x.made_dirs.end(), parent);
  if (made != x.made_dirs.end()) {
    lock.unlock();
    if (!out.create()) return {};
    lock.lock();
  }
  make_parent_dirs(out.path());
  if (std::find(x.made_dirs.begin(), x.made_dirs.end(), parent) == x.made_dirs.end()) {
    x.made_dirs.push_back(parent);
  }
  lock.unlock();
  return out.create();
}

// Creates the entry's file and fills it with the entry's decoded or stored
// bytes, a piece at a time straight from the BIN; a file an earlier run
// left there is compared instead and never touched (see ExtractedFile). An
// entry that fails (damaged stream, read or write failure) leaves no new
// file behind, so every file the run writes is a complete extraction. Runs
// on any thread and prints nothing.
Failure extract_entry(Extraction& x, const ArchiveEntry& entry, int index, std::string path,
                      RangeScratch& scratch) {
  // However the path reaches them (a directory linked to another, ...), the
  // BIN and the TBL being read are never replaced by an entry. The same look
  // finds a directory in the way.
  PlatFileId existing;
  if (plat_file_id(path.c_str(), existing)) {
    if (existing == x.bin_id) return Failure::overwrites_input(path, x.bin.path);
    if (existing == x.tbl_id) return Failure::overwrites_input(path, x.tbl_path);
    if (existing.directory) return Failure::cant_open(path);
  }
  ExtractedFile file;
  if (Failure f = extracted_file_start(file, std::move(path), {.no_directory_at_path = true})) {
    return f;
  }
  if (file.out) {
    if (Failure f = create_entry_file(x, *file.out)) return f;
    // Written in blocks as large as they come: a stream buffer would only
    // add a copy.
    std::setvbuf(file.out->file(), nullptr, _IONBF, 0);
  }
  const InputRange range{x.bin, entry_offset(entry), entry.size, entry.compressed, index};
  return extracted_file_finish(file, decode_range(
                                         range,
                                         // Followed to its end even when the earlier file differs,
                                         // so that a damaged stream is reported as such.
                                         [&file](std::span<const uint8_t> data) {
                                           Failure f = extracted_file_put(file, data);
                                           return f.is(kKeptDiffering) ? Failure{} : f;
                                         },
                                         scratch));
}

// What each category's directory held before the run wrote anything: an
// entry must not get a file beside one of an earlier run under another
// category, which the user might copy into the replacement directory.
struct EarlierTree {
  std::vector<DirSnapshot> by_category;  // in kContentCategories order
};

EarlierTree earlier_tree(const std::string& base) {
  EarlierTree tree;
  for (const ContentCategory& category : kContentCategories) {
    const std::string path = entry_output_path(category, base, 0);
    tree.by_category.push_back(snapshot_dir(path.substr(0, file_name_start(path))));
  }
  return tree;
}

// The earlier file of entry `index` under a category other than `skip`
// (none: any category); empty when there is none.
std::string earlier_file_of(const EarlierTree& tree, const std::string& base, int index,
                            const ContentCategory* skip) {
  for (size_t c = 0; c < kContentCategories.size(); ++c) {
    if (&kContentCategories[c] == skip) continue;
    std::string path = entry_output_path(kContentCategories[c], base, index);
    if (earlier_file_at(tree.by_category[c], path)) return path;
  }
  return std::string();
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
  if (Failure f = open_archive(bin_path, tbl_path, archive)) {
    print_failure(f);
    return false;
  }
  print_text("\nAnalyzing files, please wait...\n");
  // Reads only, so every core, whatever the extraction is given.
  if (Failure f = probe_archive(archive, 0)) {
    print_failure(f);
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
  const EarlierTree earlier = earlier_tree(base);
  for (size_t i = 0; i < entry_count(entries); ++i) {
    const ArchiveEntry& entry = entries[i];
    const int index = static_cast<int>(i);
    if (entry.size == 0) {
      // A file of an earlier run for an entry that is empty now is not this
      // archive's: reported, and kept, as it may hold edits.
      if (std::string old = earlier_file_of(earlier, base, index, nullptr); !old.empty()) {
        print_failure(kept_for_empty_entry(std::move(old), index));
        ok = false;
      }
      continue;
    }
    if (Failure f = check_entry_extent(entry, i, archive.bin_length, bin_path)) {
      print_failure(f);
      ok = false;
      continue;
    }
    const ContentCategory* category = nullptr;
    uint32_t content_length = 0;
    if (!classify_entry(bin, entry, sample, category, content_length)) {
      print_failure(Failure::cant_read(bin_path));
      ok = false;
      continue;
    }
    // Never two files for one entry: the new one is left out and the
    // earlier one kept.
    if (std::string old = earlier_file_of(earlier, base, index, category); !old.empty()) {
      print_failure(
          left_out_same_number(entry_output_path(*category, base, index), std::move(old)));
      ok = false;
      continue;
    }
    jobs.push_back(
        {static_cast<uint32_t>(i), static_cast<uint8_t>(category - kContentCategories.data())});
  }
  sample = std::vector<uint8_t>();
  auto path_of = [&](const ExtractJob& job) {
    return entry_output_path(kContentCategories[job.category], base, static_cast<int>(job.index));
  };

  // The directories first, in the order of their first entry: one that
  // cannot be made (a file in its place, a folder without write permission)
  // is reported once, naming it, and stops the run before any file is
  // written, instead of failing every entry below it.
  Extraction extraction{archive.bin, tbl_path, {}, {}, {}, {}};
  plat_file_id(bin_path.c_str(), extraction.bin_id);
  plat_file_id(tbl_path.c_str(), extraction.tbl_id);
  for (const ExtractJob& job : jobs) {
    const std::string path = path_of(job);
    std::string parent = path.substr(0, file_name_start(path));
    if (std::find(extraction.made_dirs.begin(), extraction.made_dirs.end(), parent) !=
        extraction.made_dirs.end()) {
      continue;
    }
    make_parent_dirs(path);
    if (std::string missing = missing_parent_dir(path); !missing.empty()) {
      print_failure(Failure::cant_create_dir(missing));
      return false;
    }
    extraction.made_dirs.push_back(std::move(parent));
  }

  // Extraction pass: the entries are written by several threads at once,
  // and each one's name and failure printed in index order.
  if (threads == 0) threads = std::min(work_queue_threads(0), kExtractThreadsDefault);
  std::vector<RangeScratch> scratch(threads);
  OrderedResults<Failure> results;
  // Every entry needs only its thread's scratch, so none counts against a
  // budget.
  ordered_results_start(
      results, threads, std::vector<uint64_t>(jobs.size(), 0), 0, [&](size_t job, size_t worker) {
        const ExtractJob& j = jobs[job];
        return extract_entry(extraction, entries[j.index], static_cast<int>(j.index), path_of(j),
                             scratch[worker]);
      });
  Progress progress(jobs.size(), ProgressUnit::Entries);
  for (size_t job = 0; job < jobs.size(); ++job) {
    progress_add(progress, 1, entries[jobs[job].index].size);
    print_format("\n%s", path_of(jobs[job]).c_str());
    const Failure f = ordered_results_take(results, job);
    print_failure(f);
    if (f) ok = false;
  }
  return ok;
}
