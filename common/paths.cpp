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
  for (size_t i = path_root_length(path); i < path.size(); ++i) {
    if (!is_path_separator(path[i])) continue;
    std::string prefix(path.substr(0, i));
    if (!prefix.empty()) plat_make_dir(prefix.c_str());
  }
}

std::string missing_parent_dir(std::string_view path) {
  for (size_t i = path_root_length(path); i < path.size(); ++i) {
    if (!is_path_separator(path[i])) continue;
    std::string prefix(path.substr(0, i));
    if (!prefix.empty() && !plat_is_directory(prefix.c_str())) return prefix;
  }
  return std::string();
}

size_t file_name_start(std::string_view path) {
  const size_t root = path_root_length(path);
  size_t i = path.size();
  while (i > root && !is_path_separator(path[i - 1])) --i;
  return i;
}

std::string dir_of_file(std::string_view path) {
  const size_t name = file_name_start(path);
  std::string dir = name == 0 ? "." : std::string(path.substr(0, name));
  if (dir.size() > 1 && is_path_separator(dir.back()) && dir[dir.size() - 2] != ':') {
    dir.pop_back();
  }
  return dir;
}

namespace {

// The end of the path component that starts at `at`, past its separator.
size_t past_component(std::string_view path, size_t at) {
  while (at < path.size() && !is_path_separator(path[at])) ++at;
  return at < path.size() ? at + 1 : at;
}

bool is_drive(std::string_view path, size_t at) {
  return path.size() >= at + 2 && path[at + 1] == ':' &&
         ((path[at] >= 'A' && path[at] <= 'Z') || (path[at] >= 'a' && path[at] <= 'z'));
}

}  // namespace

size_t path_root_length(std::string_view path) {
  if (kPathSeparator == '\\') return windows_path_root_length(path);
  return !path.empty() && path[0] == '/' ? 1 : 0;
}

size_t windows_path_root_length(std::string_view path) {
  if (path.empty()) return 0;
  if (is_drive(path, 0)) return path.size() > 2 && is_path_separator(path[2]) ? 3 : 2;
  if (path.size() < 2 || !is_path_separator(path[0]) || !is_path_separator(path[1])) {
    return is_path_separator(path[0]) ? 1 : 0;
  }
  // "\\?\" and "\\.\" hand the rest to the system as it is: a drive, a
  // share behind "UNC", or a device of its own.
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_path_separator(path[3])) {
    if (is_drive(path, 4)) return path.size() > 6 && is_path_separator(path[6]) ? 7 : 6;
    const std::string_view unc = path.substr(4, 4);
    if (unc.size() == 4 && (unc[0] == 'U' || unc[0] == 'u') && (unc[1] == 'N' || unc[1] == 'n') &&
        (unc[2] == 'C' || unc[2] == 'c') && is_path_separator(unc[3])) {
      return past_component(path, past_component(path, 8));
    }
    return past_component(path, 4);
  }
  // "\\server\share\"
  return past_component(path, past_component(path, 2));
}
