#include "common/paths.h"

#include "common/platform.h"

std::string base_name_of(std::string_view path) {
  // Only the file name can carry the extension: a dot in a directory name
  // ("v1.2/DATA", "./DATA") would aim the output beside that directory, or
  // at the root. A dot that opens the file name (".BIN") starts no
  // extension either, so the base never ends in an empty name (a choice of
  // ours: such a name is taken as having none). Nor does a dot after only
  // dots ("...", ".."): the base would be "." or "..", and the output would
  // land in the input's directory or the one above it.
  const size_t name = file_name_start(path);
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= name ||
      path.substr(name, dot - name).find_first_not_of('.') == std::string_view::npos) {
    return std::string(path) + "_";
  }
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

size_t file_name_start(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !is_path_separator(path[i - 1])) --i;
  return i;
}
