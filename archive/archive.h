// BIN/TBL archives: the two mode handlers.
#pragma once

#include <string>

// Each returns true when the run did its whole job; failures are printed.
// `threads` is how many threads do the work (0: one per core); the files
// written and the messages are the same for every count.
bool unpack_archive(const std::string& bin_path, const std::string& tbl_path,
                    unsigned threads = 0);
bool pack_archive(const std::string& bin_path, const std::string& tbl_path, unsigned threads = 0);

// Prints one line per TBL row (what unpack would write for it) and a
// summary; writes nothing.
bool list_archive(const std::string& bin_path, const std::string& tbl_path);
