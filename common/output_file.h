// A new output file, written without a name or under a temporary one
// beside its final name, and given the final name only when it is
// complete, so that no run, however it ends (a failure, Ctrl+C, a kill, a
// closed pipe), leaves a cut file under a final name. A file not committed
// is removed again. Every mode makes its outputs this way.
//
// Where the host has files without a name (Linux), the bytes go to one in
// the final name's directory, which gets its name in one step at the end
// and simply vanishes if the run ends first. Elsewhere, and to replace a
// file that exists, the temporary name is "$$$TEMP$$$", the final file
// name, ".", the process number, "-" and a count:
// "DATA/TIM2/$$$TEMP$$$00012.tm2.4711-3", renamed into place at the end. It
// is created exclusively, so it never opens, truncates or follows anything
// already there; a leftover after a crash is recognisable by its prefix
// and can be deleted.
#pragma once

#include <string>
#include <utility>

#include "common/failure.h"
#include "common/file_io.h"

constexpr const char kTempPrefix[] = "$$$TEMP$$$";

struct OutputFile {
  std::string path;      // the name the file has once committed
  std::string temp;      // the temporary name, when the file has one
  bool unnamed = false;  // the file has no name until it is committed
  FilePtr file;
  bool created = false;
  bool committed = false;
  // The caller has looked: no directory stands at `path` (one look less
  // for each of thousands of entries).
  bool no_directory_at_path = false;

  OutputFile() = default;
  explicit OutputFile(std::string final_path) : path(std::move(final_path)) {}
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
};

// A fresh temporary name beside `path`, not yet taken by this process.
std::string output_temp_name(const std::string& path);

// Creates the temporary file for writing. CantOpen for the final path when
// that names a directory or nothing can be created beside it.
Failure output_create(OutputFile& out);

// Closes the stream, after putting it on disk when `sync` is set, and tells
// whether every byte reached the file (CantWrite when not).
Failure output_close(OutputFile& out, bool sync = false);

// Renames the closed file to its final name in one step, replacing what
// was there (CantReplace when the host refuses).
Failure output_commit(OutputFile& out);

// Closes and removes the temporary file now, unless it was committed.
void output_discard(OutputFile& out);

// For an output whose content failed: discards it, and removes the file an
// earlier run left under its final name, so that nothing there can be taken
// for what this run would have written.
void output_fail(OutputFile& out);
