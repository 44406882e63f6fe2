#include "archive/pair_commit.h"

#include <set>
#include <utility>
#include <vector>

#include "common/paths.h"
#include "common/platform.h"

namespace {

// One of the commit's own names for the final path `path`.
std::string commit_name(const std::string& path, const char* prefix, const std::string& id) {
  const size_t name = file_name_start(path);
  return path.substr(0, name) + unfinished_name(prefix, std::string_view(path).substr(name), id);
}

// The names of one commit, `id`, in the host's form, and the failures it
// can end with, all made before its first step: nothing it does from there
// on allocates, so that an allocation failure can neither stop it halfway
// nor keep it from being undone.
struct CommitNames {
  HostPath bin, tbl;          // the final names
  HostPath new_bin, new_tbl;  // the complete new files, waiting
  HostPath old_bin, old_tbl;  // the earlier files, moved aside
  Failure bin_failed, tbl_failed;
};

CommitNames commit_names(const std::string& bin, const std::string& tbl, const std::string& id) {
  return {plat_host_path(bin),
          plat_host_path(tbl),
          plat_host_path(commit_name(bin, kCommitNewPrefix, id)),
          plat_host_path(commit_name(tbl, kCommitNewPrefix, id)),
          plat_host_path(commit_name(bin, kCommitOldPrefix, id)),
          plat_host_path(commit_name(tbl, kCommitOldPrefix, id)),
          Failure::cant_replace(bin),
          Failure::cant_replace(tbl)};
}

bool exists(const HostPath& path) { return plat_exists_at(path); }

// Names of the commit's CommitNames, which outlive it: noting a move
// allocates nothing, so that no allocation failure can come between a move
// and the note that undoes it.
struct Move {
  const HostPath* from;
  const HostPath* to;
};

// finish_commit moves at most six times.
constexpr size_t kCommitMovesMax = 6;

// Moves `from` to `to`, where nothing may be, and notes it in `done`.
bool move(const HostPath& from, const HostPath& to, std::vector<Move>& done) {
  bool taken = false;
  if (!plat_move_new_at(from, to, taken)) return false;
  done.push_back({&from, &to});
  return true;
}

// The steps of a commit whose new files both wait under their names, from
// wherever an earlier run stopped: each one is done unless it was. The
// earlier files are removed only once both new ones are in place. `done`
// has room for every move.
Failure finish_commit(CommitNames& n, std::vector<Move>& done) {
  if (exists(n.new_tbl) && exists(n.tbl) && !move(n.tbl, n.old_tbl, done)) {
    return std::move(n.tbl_failed);
  }
  if (exists(n.new_bin) && exists(n.bin) && !move(n.bin, n.old_bin, done)) {
    return std::move(n.bin_failed);
  }
  if (exists(n.new_bin) && !move(n.new_bin, n.bin, done)) return std::move(n.bin_failed);
  if (exists(n.new_tbl) && !move(n.new_tbl, n.tbl, done)) return std::move(n.tbl_failed);
  // A name still empty (its new file was not there) gets its earlier file
  // back: nothing is removed unless both names hold a file.
  if (!exists(n.bin) && exists(n.old_bin)) move(n.old_bin, n.bin, done);
  if (!exists(n.tbl) && exists(n.old_tbl)) move(n.old_tbl, n.tbl, done);
  // A new file still waiting (one look at it failed) is no finished commit.
  if (!exists(n.bin) || !exists(n.tbl) || exists(n.new_bin) || exists(n.new_tbl)) {
    return std::move(n.tbl_failed);
  }
  plat_remove_at(n.old_bin);
  plat_remove_at(n.old_tbl);
  return {};
}

// The ids of the commits whose names stand beside `path`'s pair, by the
// names of its BIN `bin_name` and TBL `tbl_name`.
std::set<std::string> leftover_ids(const std::string& dir, const std::string& bin_name,
                                   const std::string& tbl_name) {
  std::set<std::string> ids;
  std::vector<std::string> names;
  if (plat_list_names(dir.c_str(), names) != DirListing::Listed) return ids;
  const std::string own = std::to_string(plat_process_id()) + "-";
  for (const std::string& name : names) {
    for (const char* prefix : {kCommitNewPrefix, kCommitOldPrefix}) {
      if (!has_temp_name_form(name, prefix)) continue;
      const std::string id = name.substr(name.rfind('.') + 1);
      if (id.compare(0, own.size(), own) == 0) continue;
      for (const std::string* file : {&bin_name, &tbl_name}) {
        if (name == unfinished_name(prefix, *file, id)) ids.insert(id);
      }
    }
  }
  return ids;
}

}  // namespace

Failure commit_pair(OutputFile& bin, OutputFile& tbl) {
  // An id none of whose names is taken: a file put there by anyone is
  // never moved over or removed.
  CommitNames n;
  for (int attempt = 0; attempt < 100; ++attempt) {
    n = commit_names(bin.path(), tbl.path(), output_temp_id());
    if (!exists(n.new_bin) && !exists(n.new_tbl) && !exists(n.old_bin) && !exists(n.old_tbl)) {
      break;
    }
  }
  Failure bin_unnamed = Failure::cant_write(bin.path());
  Failure tbl_unnamed = Failure::cant_write(tbl.path());
  std::vector<Move> done;
  done.reserve(kCommitMovesMax);
  // From here on nothing allocates.
  if (!bin.name_new(n.new_bin)) return bin_unnamed;
  if (!tbl.name_new(n.new_tbl)) {
    plat_remove_at(n.new_bin);
    return tbl_unnamed;
  }
  Failure f = finish_commit(n, done);
  if (!f) return {};
  // Undone in reverse, so that the earlier pair has its names again and
  // the new files, which are this run's own, go.
  for (auto step = done.rbegin(); step != done.rend(); ++step) {
    bool taken = false;
    plat_move_new_at(*step->to, *step->from, taken);
  }
  plat_remove_at(n.new_bin);
  plat_remove_at(n.new_tbl);
  return f;
}

Failure recover_pair(const std::string& new_bin, const std::string& new_tbl, std::string& message) {
  message.clear();
  const size_t name = file_name_start(new_bin);
  const std::string dir = name == 0 ? "." : new_bin.substr(0, name);
  for (const std::string& id :
       leftover_ids(dir, new_bin.substr(name), new_tbl.substr(file_name_start(new_tbl)))) {
    CommitNames n = commit_names(new_bin, new_tbl, id);
    // Its earlier files are moved aside only once both new ones wait: with
    // any of those, the new pair is complete.
    if (exists(n.new_tbl) || exists(n.old_bin) || exists(n.old_tbl)) {
      std::vector<Move> done;
      done.reserve(kCommitMovesMax);
      if (Failure f = finish_commit(n, done)) return f;
      message = "\nThe new pair of an interrupted pack was complete: put in place as " + new_bin +
                " and " + new_tbl;
    } else {
      if (!plat_remove_at(n.new_bin)) return Failure::cant_write(n.new_bin.path);
      message = "\nThe new pair of an interrupted pack was not complete; " + new_bin + " and " +
                new_tbl + " stay as they were";
    }
  }
  return {};
}
