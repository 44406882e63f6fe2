// A file that unpack or unmglk extracts. Where nothing stands at its name
// it is a new output (OutputFile); where a file from an earlier run stands
// there, nothing is written at all: the content is compared with that file
// as it arrives, a piece at a time, so that an edited file is never
// replaced and an equal one is left as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/dir_snapshot.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "common/output_file.h"

// The earlier file `path` is not what this run would write there.
inline constexpr FailureKind kKeptDiffering{
    "\nKept %s: it differs from what this run would write there; move it away to extract it "
    "again",
    FailureArgs::Path};
// The earlier file `other` has the same entry (or piece) number as `path`
// under a name that a rebuild would also take.
inline constexpr FailureKind kLeftOutSameNumber{
    "\nLeft out %s: the earlier file %s has the same number; move it away to extract this one",
    FailureArgs::PathOther};

inline Failure kept_differing(std::string path) {
  return {.kind = &kKeptDiffering, .path = std::move(path)};
}
inline Failure left_out_same_number(std::string path, std::string earlier) {
  return {.kind = &kLeftOutSameNumber, .path = std::move(path), .other = std::move(earlier)};
}

struct ExtractedFile {
  std::string path;
  std::optional<OutputFile> out;  // nothing stood at the name: the new file
  FilePtr earlier;                // the file that stands there, compared instead
  std::vector<uint8_t> compared;  // its bytes beside each piece of content
  bool differs = false;
};

// Readies `file` for the content of `path`: opens the regular file that
// stands there for comparing, or, when there is none, sets up `out` with
// `options`, which the caller then creates. An earlier file that cannot be
// opened is its open_failure (nothing is written over it).
Failure extracted_file_start(ExtractedFile& file, std::string path, OutputOptions options = {});

// Takes the next piece of content: written to the new file, or compared
// with the earlier one. CantWrite, CantRead for the earlier file, or
// KeptDiffering once it is known to differ (the rest need not be given).
Failure extracted_file_put(ExtractedFile& file, std::span<const uint8_t> data);

// Ends the file as its content ended (`content`: the content's own failure).
// A new file is finished (OutputFile::finish); an earlier file is never
// touched, and is KeptDiffering unless it held exactly the content. A
// failure of the content is returned as it is.
Failure extracted_file_finish(ExtractedFile& file, const Failure& content = {});

// Whether a regular file stands at `path`, one of the names in the
// directory `listed` (read once, so that most names cost no look).
bool earlier_file_at(const DirSnapshot& listed, const std::string& path);
