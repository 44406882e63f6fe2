/*
 * Checks the BIN's path in full, then the TBL's, and returns at the first fault, so the BIN's
 * hides the TBL's.
 */
#include "archive/pack_outputs.h"

#include "archive/archive_failure.h"
#include "common/paths.h"
#include "common/platform.h"

Failure check_pack_outputs(const std::string& new_bin, const std::string& new_tbl) {
  for (const std::string* output : {&new_bin, &new_tbl}) {
    const std::string dir = dir_of_file(*output);
    // Matters even when the output already exists, since pack writes under temporary names first.
    if (!plat_dir_writable(dir.c_str())) return cant_create_in(dir);
    if (plat_is_directory(output->c_str())) return output_is_directory(*output);
    if (plat_is_special_file(output->c_str())) return Failure::not_regular_file(*output);
  }
  return {};
}
