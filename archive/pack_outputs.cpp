#include "archive/pack_outputs.h"

#include "archive/archive_failure.h"
#include "common/paths.h"
#include "common/platform.h"

Failure check_pack_outputs(const std::string& new_bin, const std::string& new_tbl) {
  for (const std::string* output : {&new_bin, &new_tbl}) {
    // The directory as the path gives it ("." for a name without one),
    // without its last separator unless that is the root's ("/", "C:\\").
    const size_t name = file_name_start(*output);
    std::string dir = name == 0 ? "." : output->substr(0, name);
    if (dir.size() > 1 && is_path_separator(dir.back()) && dir[dir.size() - 2] != ':') {
      dir.pop_back();
    }
    if (!plat_dir_writable(dir.c_str())) return cant_create_in(dir);
    if (plat_is_directory(output->c_str())) return output_is_directory(*output);
    if (plat_is_special_file(output->c_str())) return Failure::not_regular_file(*output);
  }
  return {};
}
