// What check shares between archives and containers: the listing of a
// replacement or resource directory and the lines it prints about it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct ListedName {
  std::string name;  // as the directory holds it
  bool folder = false;
};

// A directory as check sees it, names sorted by their bytes.
struct CheckedDir {
  std::string path;
  bool exists = false;
  bool listed = false;  // false: it exists but could not be read whole
  std::vector<ListedName> names;
  // When it does not exist: folders beside it whose names differ from its
  // own in case only, as they are spelled there (sub/data_files for
  // sub/DATA_FILES).
  std::vector<std::string> case_variants;
  // When it does not exist as a folder: something else has its name (a
  // file saved where the folder belongs).
  bool not_folder = false;
};

CheckedDir check_dir(const std::string& path);

// The key under which the host takes two file names for one (see
// plat_name_key); the name itself when the host cannot tell.
std::string name_key(std::string_view name);

// True when the host may open the file of one name by the other.
inline bool same_name(std::string_view a, std::string_view b) { return name_key(a) == name_key(b); }

// "\n+ NAME: WHAT" for a file the rebuild will take.
void print_taken(const std::string& name, const std::string& what);

// "\n- NAME: WHY" for a file or folder it will not take.
void print_not_taken(const std::string& name, const std::string& why);

// The lines for a directory that does not exist or cannot be read; `tool`
// is the mode that looks in it. True when there is nothing to say.
bool report_dir_state(const CheckedDir& dir, const char* tool);

// Prints "\n- NAME: WHY" for every folder in `dir` and every file that is
// not one the rebuild takes: `taken` maps the name_key of their file names
// to their paths, and a name counts as taken when it is the same file. `why`
// gives a file's reason from its name. Returns how many lines it printed.
uint64_t report_not_taken(const CheckedDir& dir, const char* tool,
                          const std::map<std::string, std::string>& taken,
                          const std::function<std::string(const std::string& name)>& why);

// "how SLZ-stored content is stored again": "re-encoded with SLZ type T" or
// "taken as it is".
std::string stored_again(bool stream, int type);

// "1 entry", "2 entries": a count and its noun, in the singular for one.
std::string count_of(uint64_t count, const char* one, const char* many);

// "\nDIR: taken T, not taken N".
void print_dir_summary(const std::string& dir, uint64_t taken, uint64_t not_taken);
