#include "common/paths.h"

#include <vector>

#include "common/platform.h"

std::string base_name_of(std::string_view path) {
  // Only the file name can carry the extension: a dot in a directory name
  // ("v1.2/DATA", "./DATA") would aim the output beside that directory, or
  // at the root. A dot that opens the file name (".BIN") starts no
  // extension either, so the base never ends in an empty name (a choice of
  // ours: such a name is taken as having none).
  const size_t name = file_name_start(path);
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= name) return std::string(path) + "_";
  return std::string(path.substr(0, dot));
}

void make_parent_dirs(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (!is_path_separator(path[i])) continue;
    std::string prefix(path.substr(0, i));
    if (!prefix.empty()) plat_make_dir(prefix.c_str());
  }
}

std::string missing_parent_dir(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (!is_path_separator(path[i])) continue;
    std::string prefix(path.substr(0, i));
    if (!prefix.empty() && !plat_is_directory(prefix.c_str())) return prefix;
  }
  return std::string();
}

namespace {

// "/x", "\\x", "C:\\x", "C:/x": not relative to the current directory.
bool is_absolute_path(std::string_view path) {
  if (!path.empty() && is_path_separator(path[0])) return true;
  return path.size() >= 3 && path[1] == ':' && is_path_separator(path[2]);
}

}  // namespace

std::string temp_path_beside(std::string_view path) {
  std::string dir(path.substr(0, file_name_start(path)));
  if (!is_absolute_path(dir)) {
    // A drive-relative "C:x" and a host that cannot tell keep the name as
    // given, which still lies beside the file.
    const std::string current = plat_current_dir();
    if (!current.empty() && !(dir.size() >= 2 && dir[1] == ':')) {
      dir = current + (is_path_separator(current.back()) ? "" : "/") + dir;
    }
  }
  return dir + "$$$TEMP$$$";
}

size_t file_name_start(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !is_path_separator(path[i - 1])) --i;
  return i;
}

DirectoryNames directory_names(const std::string& dir) {
  DirectoryNames names;
  std::vector<std::string> listed;
  switch (plat_list_names(dir.c_str(), listed)) {
    case DirListing::Listed:
      names.known = true;
      for (const std::string& name : listed) {
        std::string key = plat_name_key(name);
        if (key.empty()) names.known = false;
        names.folded.insert(std::move(key));
      }
      break;
    case DirListing::Missing:
      names.known = true;
      break;
    case DirListing::Unlisted:
      break;
  }
  return names;
}

bool may_be_in(const DirectoryNames& names, std::string_view file_name) {
  if (!names.known) return true;
  const std::string key = plat_name_key(file_name);
  return key.empty() || names.folded.count(key) != 0;
}
