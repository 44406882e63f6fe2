// A new output file that is removed again unless the run commits it, so
// that a failed or interrupted run never leaves a file that looks complete.
// Every mode makes its outputs this way.
#pragma once

#include <string>
#include <utility>

#include "common/failure.h"
#include "common/file_io.h"

struct OutputFile {
  std::string path;  // the name the file has once committed
  // Where the bytes go until the commit; empty: `path` itself.
  std::string temp;
  FilePtr file;
  bool created = false;  // a path that could not be created is never removed
  bool committed = false;

  OutputFile() = default;
  explicit OutputFile(std::string final_path) : path(std::move(final_path)) {}
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
};

// The name the bytes are written under.
inline const std::string& output_written_path(const OutputFile& out) {
  return out.temp.empty() ? out.path : out.temp;
}

// Creates the file for writing (CantOpen when it cannot be).
Failure output_create(OutputFile& out);

// Closes the stream, after putting it on disk when `sync` is set, and tells
// whether every byte reached the file (CantWrite when not).
Failure output_close(OutputFile& out, bool sync = false);

// Keeps the closed file under its final name (CantReplace when a temporary
// file cannot take that place).
Failure output_commit(OutputFile& out);

// Closes and removes the file now, unless it was committed.
void output_discard(OutputFile& out);
