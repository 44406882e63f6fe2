// BIN/TBL archives: the mode handlers unpack, pack, list and check.
#pragma once

#include <string>

// Each returns true when the run did its whole job; failures are printed.
// `threads` is how many threads do the work (0: one per core); the files
// written and the messages are the same for every count.
bool unpack_archive(const std::string& bin_path, const std::string& tbl_path, unsigned threads = 0);
bool pack_archive(const std::string& bin_path, const std::string& tbl_path, unsigned threads = 0);

// Prints one line per TBL row (what unpack would write for it) and a
// summary; writes nothing.
bool list_archive(const std::string& bin_path, const std::string& tbl_path, unsigned threads = 0);

// Prints what pack would do, writing nothing: each file of the replacement
// directory that it takes, with its entry and how it is stored, and each
// file or folder it passes over, with the reason; then whatever in the
// archive pack or unpack would fail on (an entry outside the BIN, a
// damaged SLZ stream). True when pack would succeed and take every file in
// the directory.
bool check_archive(const std::string& bin_path, const std::string& tbl_path);
