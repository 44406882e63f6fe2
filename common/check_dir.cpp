/*
 * Reads a replacement or resource directory into a CheckedDir and prints which of its names a tool
 * will not use. check_dir fills the listing, or records why there is none. report_dir_state then
 * tells the caller whether there are names to go through, and report_not_taken compares them with
 * the files already chosen.
 */
#include "common/check_dir.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "common/console.h"
#include "common/failure.h"
#include "common/paths.h"
#include "common/platform.h"

// A name the host gives no key for stands for itself, so it can still be looked up in a map of
// keys.
std::string name_key(std::string_view name) {
  std::string key = plat_name_key(name);
  return key.empty() ? std::string(name) : key;
}

CheckedDir check_dir(const std::string& path) {
  CheckedDir dir;
  dir.path = path;
  std::vector<std::string> names;
  switch (plat_list_names(path.c_str(), names)) {
    case DirListing::Listed:
      dir.exists = true;
      dir.listed = true;
      break;
    case DirListing::Unlisted:
      dir.exists = true;
      return dir;
    case DirListing::Missing: {
      // Missing covers two cases: nothing has this name, or something that is not a folder has it.
      // Only the second sets not_folder.
      dir.not_folder = plat_path_exists(path.c_str()) && !plat_is_directory(path.c_str());
      // A folder of the right name but another case is not the one a
      // case-sensitive host opens: say so, as it is the usual slip.
      const size_t start = file_name_start(path);
      // The parent keeps its trailing separator, so parent + name is a usable path: sub/DATA
      // splits into sub/ and DATA. For a bare name the parent is empty and the current directory
      // is listed instead.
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
  // Sorted so that the printed lines do not depend on the order in which the host lists names.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    const bool folder = plat_is_directory((path + kPathSeparator + name).c_str());
    dir.names.push_back({std::move(name), folder});
  }
  return dir;
}

void print_taken(const std::string& name, const std::string& what) {
  print_format("\n+ %s: %s", name.c_str(), what.c_str());
}

void print_not_taken(const std::string& name, const std::string& why) {
  print_format("\n- %s: %s", name.c_str(), why.c_str());
}

// When this returns false the reason has already been printed, and a CheckedDir from check_dir
// then has no names to report.
bool report_dir_state(const CheckedDir& dir, const char* tool) {
  if (dir.exists && dir.listed) return true;
  if (dir.exists) {
    print_failure(failure(FailureKind::CantReadDir, dir.path));
    return false;
  }
  print_not_taken(dir.path, std::string(dir.not_folder ? "not a folder; " : "no such folder; ") +
                                tool + " will take no file");
  for (const std::string& variant : dir.case_variants) {
    print_not_taken(variant,
                    "differs from " + dir.path + " in case only; " + tool + " does not look in it");
  }
  return false;
}

uint64_t report_not_taken(const CheckedDir& dir, const char* tool,
                          const std::map<std::string, std::string>& taken,
                          const std::function<std::string(const std::string& name)>& why) {
  uint64_t count = 0;
  for (const ListedName& listed : dir.names) {
    const std::string path = dir.path + kPathSeparator + listed.name;
    if (listed.folder) {
      print_not_taken(
          path, std::string("a folder; ") + tool + " takes only the files directly in " + dir.path);
      ++count;
      continue;
    }
    const auto found = taken.find(name_key(listed.name));
    // An equal key only finds a candidate, as names that differ in case may share one. The path
    // must also lead to the same file, or the name is reported.
    if (found != taken.end() && plat_same_file(path.c_str(), found->second.c_str())) continue;
    print_not_taken(path, why(listed.name));
    ++count;
  }
  return count;
}

std::string stored_again(bool stream, int type) {
  return stream ? "re-encoded with SLZ type " + std::to_string(type) : "taken as it is";
}

void print_dir_summary(const std::string& dir, uint64_t taken, uint64_t not_taken) {
  print_format("\n%s: taken %" PRIu64 ", not taken %" PRIu64, dir.c_str(), taken, not_taken);
}

std::string count_of(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}
