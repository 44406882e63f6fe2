// The names the archive handlers build: extracted files, replacement files
// and the new BIN/TBL pair.
#pragma once

#include <string>

#include "archive/classify.h"

// An extracted entry's path: the category's template with the base name and
// the entry index (DATA/TIM2/00012.tm2, DATA/07.mpg).
std::string entry_output_path(const ContentCategory& category, const std::string& base, int index);

// The directory that holds the replacement files (DATA_FILES).
std::string replacement_dir(const std::string& base);

// A candidate replacement file for entry `index`: always five digits at
// least, MPG included (DATA_FILES/00007.mpg).
std::string replacement_path(const std::string& base, int index, const ContentCategory& category);

// "new_" in front of the file-name part, so that sub/DATA.BIN gives
// sub/new_DATA.BIN beside the original.
std::string new_output_path(const std::string& path);
