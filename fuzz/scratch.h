// What the fuzz targets that run a whole mode share: a private scratch
// directory per process (a TestDir), entered for one input at a time and
// emptied after it, and a few file helpers. Test code: std::filesystem is
// fine here.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fixtures/bytes.h"
#include "fixtures/test_dir.h"

// Call from LLVMFuzzerInitialize. Creates the scratch directory, sends the
// handlers' stdout to /dev/null, and makes libFuzzer write its findings
// into the directory it was started in (not into the scratch directory,
// which the process is inside while an input runs) unless -artifact_prefix
// is given.
void scratch_init(int* argc, char*** argv);

// Enters the scratch directory, which is empty.
void scratch_enter();

// Empties the scratch directory and returns to where the process was.
void scratch_leave();

// Stops the process with a message, which libFuzzer counts as a finding.
[[noreturn]] void fuzz_fail(const std::string& what);

void put_file(const std::string& path, std::span<const uint8_t> data);
Bytes get_file(const std::string& path);

// Every regular file below `dir` (relative to the current directory), by
// its path below `dir` with "/".
std::map<std::string, Bytes> files_below(const std::string& dir);

// The names directly in the current directory; directories end in "/".
std::vector<std::string> top_level_names();
