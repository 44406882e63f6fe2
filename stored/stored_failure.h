// Failures of SLZ streams held in files: the same for archives and
// containers.
#pragma once

#include <string>

#include "common/failure.h"

inline constexpr FailureKind kDamagedStream{"\nDamaged SLZ stream in %s", FailureArgs::Path};
inline constexpr FailureKind kDamagedEntryStream{"\nDamaged SLZ stream in entry %i of %s",
                                                 FailureArgs::EntryPath};
inline constexpr FailureKind kStreamTooLarge{"\nFile %s is too large for an SLZ stream",
                                             FailureArgs::Path};
inline constexpr FailureKind kCantEncode{"\nCan't encode %s", FailureArgs::Path};

// The stream that the file `path` holds.
inline Failure damaged_stream(std::string path) {
  return {.kind = &kDamagedStream, .path = std::move(path)};
}
// The stream of entry `entry` of `path`.
inline Failure damaged_entry_stream(std::string path, int entry) {
  return {.kind = &kDamagedEntryStream, .path = std::move(path), .entry = entry};
}
inline Failure stream_too_large(std::string path) {
  return {.kind = &kStreamTooLarge, .path = std::move(path)};
}
inline Failure cant_encode(std::string path) {
  return {.kind = &kCantEncode, .path = std::move(path)};
}
