/*
 * Builds the paths of extracted files, replacement files and the new BIN/TBL pair as plain
 * strings, without touching the disk.
 */
#include "archive/archive_paths.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "common/paths.h"

namespace {

// Paths have no length limit, so measure first and then format.
template <typename... Args>
std::string format_string(const char* format, Args... args) {
  int length = std::snprintf(nullptr, 0, format, args...);
  if (length <= 0) return std::string();
  std::string out(static_cast<size_t>(length), '\0');
  // The extra 1 makes room for the terminating null, which lands on the string's own; without it
  // snprintf would drop the last character.
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

}  // namespace

std::string entry_output_path(const ContentCategory& category, const std::string& base, int index) {
  // The swap below skips the first base.size() characters, so slashes inside base stay as given;
  // this relies on the template putting base first.
  std::string path = format_string(category.path_template, base.c_str(), index);
  // The templates separate with "/"; the host's own separator stands there.
  std::replace(path.begin() + static_cast<std::ptrdiff_t>(base.size()), path.end(), '/',
               kPathSeparator);
  return path;
}

std::string replacement_dir(const std::string& base) { return base + "_FILES"; }

std::string replacement_path(const std::string& base, int index, const ContentCategory& category) {
  return format_string("%s%c%05i.%s", replacement_dir(base).c_str(), kPathSeparator, index,
                       category.extension);
}

std::string new_output_path(const std::string& path) {
  std::string out = path;
  out.insert(file_name_start(path), "new_");
  return out;
}
