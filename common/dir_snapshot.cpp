/*
 * Lists a directory into a DirSnapshot and answers from it both which files a lookup may open and
 * which names a rebuild passes over. snapshot_dir records the state, names and keys; dir_failure
 * turns an unreadable folder into an error and has to be consulted before may_hold is relied on.
 * pass_over_dir and pass_over_names append to one list of PassedOver, whose PassedWhere value
 * decides what the print functions show and count. run_lookups spreads host calls over worker
 * threads while results are settled in order on the calling thread.
 */
#include "common/dir_snapshot.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <new>
#include <unordered_map>

#include "common/console.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/work_queue.h"

std::string name_key(std::string_view name) { return plat_name_key(name); }

// An unkeyable name matches everything, so true means only that the names may be the same. Callers
// that need certainty must look at the files as well.
bool same_name(std::string_view a, std::string_view b) {
  const std::string ka = name_key(a);
  const std::string kb = name_key(b);
  return ka.empty() || kb.empty() || ka == kb;
}

DirSnapshot snapshot_dir(const std::string& path, unsigned threads) {
  DirSnapshot dir;
  dir.path = path;
  std::vector<std::string> names;
  switch (plat_list_names(path.c_str(), names)) {
    case DirListing::Listed:
      // Listed but its files out of reach: no lookup could open them.
      dir.state = plat_dir_readable(path.c_str()) ? DirState::Listed : DirState::Unreadable;
      break;
    case DirListing::Unlisted:
      dir.state = DirState::Unreadable;
      return dir;
    case DirListing::Missing: {
      const bool not_folder = plat_path_exists(path.c_str()) && !plat_is_directory(path.c_str());
      dir.state = not_folder ? DirState::NotFolder : DirState::Missing;
      // A folder of the right name but another case is not the one a
      // case-sensitive host opens: say so, as it is the usual slip.
      const size_t start = file_name_start(path);
      // The parent keeps its separator, so parent + name is a usable path, and it is empty for a
      // bare name, where the current directory is listed.
      const std::string parent = path.substr(0, start);
      const std::string own = path.substr(start);
      std::vector<std::string> beside;
      if (plat_list_names(parent.empty() ? "." : parent.c_str(), beside) == DirListing::Listed) {
        std::sort(beside.begin(), beside.end());
        for (const std::string& name : beside) {
          if (same_name(name, own) && plat_is_directory((parent + name).c_str())) {
            dir.case_variants.push_back(parent + name);
          }
        }
      }
      return dir;
    }
  }
  std::sort(names.begin(), names.end());
  const unsigned workers = work_queue_threads(threads);
  for (std::string& name : names) {
    std::string key = name_key(name);
    // One name without a key is enough to make the key set inconclusive, so may_hold then stops
    // ruling names out for the whole directory.
    if (key.empty()) dir.unkeyed = true;
    dir.keys.insert(std::move(key));
    // With several workers the folder flag stays false here and is filled in below, once names has
    // its final size. With one worker the host is asked right away.
    const bool folder = workers <= 1 && plat_is_directory((path + kPathSeparator + name).c_str());
    dir.names.push_back({std::move(name), folder});
  }
  if (workers > 1) {
    // A look at each name: thousands of them, one after another, cost more
    // than the lookups of the plan that follows.
    run_lookups(workers, dir.names.size(), [&](size_t k, size_t) {
      // Each item writes only its own element and the vector no longer grows, so the workers need
      // no lock.
      dir.names[k].folder = plat_is_directory((path + kPathSeparator + dir.names[k].name).c_str());
    });
  }
  return dir;
}

// Only Unreadable is an error. A missing folder or a file in its place gives an empty Failure and
// is reported through pass_over_dir instead.
Failure dir_failure(const DirSnapshot& dir) {
  if (dir.state != DirState::Unreadable) return {};
  return Failure::cant_read_dir(dir.path);
}

// A wrong true costs one failed open, but a wrong false would silently drop a replacement, so
// every doubtful case answers true. A missing directory, or something else in its place, holds
// nothing and gives false.
bool may_hold(const DirSnapshot& dir, std::string_view file_name) {
  // Unreadable never gets this far: the run stops on it first.
  if (dir.state != DirState::Listed) return dir.state == DirState::Unreadable;
  if (dir.unkeyed) return true;
  const std::string key = name_key(file_name);
  return key.empty() || dir.keys.count(key) != 0;
}

void run_lookups(unsigned threads, size_t count,
                 const std::function<void(size_t item, size_t worker)>& look_up) {
  run_lookups(threads, count, look_up, [](size_t) { return true; });
}

void run_lookups(unsigned threads, size_t count,
                 const std::function<void(size_t item, size_t worker)>& look_up,
                 const std::function<bool(size_t item)>& settle) {
  // A lookup is a few host calls: one job each would spend as much on the
  // queue as on them.
  constexpr size_t kBatch = 8;
  // Rounded up so that a partial batch gets its own job: 17 items make (17 + 7) / 8 = 3 jobs, the
  // last holding item 16 alone.
  const size_t jobs = (count + kBatch - 1) / kBatch;
  // One slot per job, so workers never write to the same one. It is declared before the queue and
  // so destroyed after it, which keeps the slots alive for jobs still running when this function
  // returns early or throws.
  std::vector<std::exception_ptr> no_memory(jobs);
  WorkQueue queue;
  work_queue_start(queue, threads, std::vector<uint64_t>(jobs, 0), 0,
                   [&](size_t job, size_t worker) {
                     try {
                       const size_t end = std::min(count, (job + 1) * kBatch);
                       for (size_t item = job * kBatch; item < end; ++item) look_up(item, worker);
                     } catch (const std::bad_alloc&) {
                       // A thread may not end on an exception.
                       no_memory[job] = std::current_exception();
                     }
                   });
  for (size_t job = 0; job < jobs; ++job) {
    // Waiting comes first: until the job has ended, neither its slot in no_memory nor the results
    // of its items may be read.
    work_queue_wait(queue, job);
    work_queue_release(queue, job);
    // Tested before settling, because a job that threw has left some of its items without a
    // result.
    if (no_memory[job]) {
      work_queue_stop(queue);
      std::rethrow_exception(no_memory[job]);
    }
    const size_t end = std::min(count, (job + 1) * kBatch);
    for (size_t item = job * kBatch; item < end; ++item) {
      if (!settle(item)) return;  // the queue's end waits for the jobs under way
    }
  }
}

// A missing folder is a Note, which a rebuild neither prints nor counts; something in its place is
// Beside, which it does both for. A listed directory adds nothing, as snapshot_dir collects case
// variants only when the folder is not there.
void pass_over_dir(const DirSnapshot& dir, const char* mode, std::vector<PassedOver>& out) {
  const std::string no_file = std::string(mode) + " will take no file";
  if (dir.state == DirState::Missing) {
    out.push_back({dir.path, "no such folder; " + no_file, PassedWhere::Note});
  } else if (dir.state == DirState::NotFolder) {
    out.push_back({dir.path, "not a folder; " + no_file, PassedWhere::Beside});
  }
  for (const std::string& variant : dir.case_variants) {
    out.push_back({variant,
                   "differs from " + dir.path + " in case only; " + mode + " does not look in it",
                   PassedWhere::Beside});
  }
}

std::string leftover_reason(std::string_view name) {
  if (has_temp_name_form(name, kTempPrefix)) return kLeftoverReason;
  // A file of pack's commit may be the only copy of a TBL: the next pack
  // of its archive finishes or undoes the commit, never the user.
  for (const char* prefix : {kCommitNewPrefix, kCommitOldPrefix}) {
    // Only names with new_ directly after the commit prefix are recognised; any other name with
    // that prefix falls through to the empty result.
    if (has_temp_name_form(name, std::string(prefix) + "new_")) return kPairLeftoverReason;
  }
  return {};
}

void pass_over_names(const DirSnapshot& dir, const char* mode,
                     const std::vector<const std::string*>& taken,
                     const std::function<std::string(const std::string& name)>& why,
                     std::vector<PassedOver>& out) {
  // Grouping the taken paths by key limits the same-file checks, which ask the host, to likely
  // matches instead of comparing every listed name with every taken path. The map and the list
  // hold pointers into the caller's strings, which must outlive this call.
  std::unordered_map<std::string, std::vector<const std::string*>> by_key;
  std::vector<const std::string*> unkeyed;
  for (const std::string* path : taken) {
    std::string key = name_key(std::string_view(*path).substr(file_name_start(*path)));
    if (key.empty()) {
      unkeyed.push_back(path);
    } else {
      by_key[std::move(key)].push_back(path);
    }
  }
  const std::string folder_reason =
      std::string("a folder; ") + mode + " takes only the files directly in " + dir.path;
  for (const DirName& listed : dir.names) {
    const std::string path = dir.path + kPathSeparator + listed.name;
    if (listed.folder) {
      out.push_back({path, folder_reason, PassedWhere::Inside});
      continue;
    }
    auto is_taken = [&](const std::vector<const std::string*>& paths) {
      // The name itself needs no look at the host, which may fail.
      return std::any_of(paths.begin(), paths.end(), [&](const std::string* p) {
        return *p == path || plat_same_file(path.c_str(), p->c_str());
      });
    };
    const std::string key = name_key(listed.name);
    // Taken paths without a key could be any listed name, so they are tried every time. A listed
    // name without a key is tried against all taken paths, and one with a key only against those
    // that share it.
    bool found = is_taken(unkeyed);
    if (!found && key.empty()) {
      found = is_taken(taken);
    } else if (!found) {
      const auto same = by_key.find(key);
      found = same != by_key.end() && is_taken(same->second);
    }
    if (found) continue;
    std::string reason = leftover_reason(listed.name);
    // The leftover reason wins over the caller's, so why is asked only about names that are not
    // unfinished outputs.
    if (reason.empty()) reason = why(listed.name);
    out.push_back({path, std::move(reason), PassedWhere::Inside});
  }
}

void print_taken(const std::string& name, const std::string& what) {
  print_format("\n+ %s: %s", name.c_str(), what.c_str());
}

// The return value leaves out Note and Beside entries even when their lines are printed, so it can
// be smaller than the number of lines.
uint64_t print_passed_over(const std::vector<PassedOver>& passed, bool notes) {
  uint64_t inside = 0;
  for (const PassedOver& p : passed) {
    if (p.where == PassedWhere::Note && !notes) continue;
    print_format("\n- %s: %s", p.path.c_str(), p.why.c_str());
    if (p.where == PassedWhere::Inside) ++inside;
  }
  return inside;
}

void print_rebuild_passed_over(const std::string& dir, const std::vector<PassedOver>& passed) {
  // Beside entries count here, unlike in the value print_passed_over returns. One Note, one Beside
  // and two Inside entries give a count of 3, which matches the three lines printed.
  const uint64_t count =
      static_cast<uint64_t>(std::count_if(passed.begin(), passed.end(), [](const PassedOver& p) {
        return p.where != PassedWhere::Note;
      }));
  if (count == 0) return;
  print_passed_over(passed, false);
  print_format("\n%s: passed over %" PRIu64, dir.c_str(), count);
}

std::string stored_again(bool stream, int type) {
  return stream ? "re-encoded with SLZ type " + std::to_string(type) : "taken as it is";
}

void print_dir_summary(const std::string& dir, uint64_t taken, uint64_t not_taken) {
  print_format("\n%s: taken %" PRIu64 ", not taken %" PRIu64, dir.c_str(), taken, not_taken);
}

// Zero takes the plural: 0 entries, 1 entry, 2 entries.
std::string count_of(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}
