// BIN/TBL archives: the two mode handlers.
#pragma once

#include <string>

// Each returns true when the run did its whole job; failures are printed.
bool unpack_archive(const std::string& bin_path, const std::string& tbl_path);
bool pack_archive(const std::string& bin_path, const std::string& tbl_path);
