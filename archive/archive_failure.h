// The failures of BIN/TBL archives and their messages.
#pragma once

#include <string>

#include "common/failure.h"

inline constexpr FailureKind kOverwritesNewBin{
    "\nCan't write file %s: it would overwrite the new BIN %s", FailureArgs::PathOther};
inline constexpr FailureKind kIndexEndsBeforeStart{
    "\n%s cannot be the index of %s: entry %i ends before it starts", FailureArgs::PathOtherEntry};
inline constexpr FailureKind kIndexStartsPastEnd{
    "\n%s cannot be the index of %s: its first entry starts past the end of the BIN",
    FailureArgs::PathOther};
inline constexpr FailureKind kIndexTooLarge{
    "\n%s cannot be the index of %s: it is larger than a TBL can be (512 MiB)",
    FailureArgs::PathOther};
inline constexpr FailureKind kIndexAllEmpty{
    "\n%s cannot be the index of %s: all its entries are empty, and the BIN is not",
    FailureArgs::PathOther};
inline constexpr FailureKind kEntryPastEnd{"\nEntry %i reaches past the end of %s",
                                           FailureArgs::EntryPath};
inline constexpr FailureKind kKeptForEmptyEntry{
    "\nKept %s: entry %i is empty now and gets no file; move it away", FailureArgs::PathEntry};
inline constexpr FailureKind kCantCreateIn{"\nCan't create files in directory %s",
                                           FailureArgs::Path};
inline constexpr FailureKind kOutputIsDirectory{"\nCan't write file %s: it is a directory",
                                                FailureArgs::Path};
inline constexpr FailureKind kPackRunning{
    "\nAnother run is packing %s now; pack it again when that run has finished", FailureArgs::Path};
inline constexpr FailureKind kBinTooLarge{"\n%s would reach 4 GiB, more than a TBL can index",
                                          FailureArgs::Path};

// The new TBL `path` would be written over the new BIN `bin`.
inline Failure overwrites_new_bin(std::string path, std::string bin) {
  return {.kind = &kOverwritesNewBin, .path = std::move(path), .other = std::move(bin)};
}
// Entry `entry` of the TBL `tbl` ends before it starts: no index of `bin`.
inline Failure index_ends_before_start(std::string tbl, std::string bin, int entry) {
  return {.kind = &kIndexEndsBeforeStart,
          .path = std::move(tbl),
          .entry = entry,
          .other = std::move(bin)};
}
// The first entry with data, `entry`, of the TBL `tbl` starts past the end
// of `bin`.
inline Failure index_starts_past_end(std::string tbl, std::string bin, int entry) {
  return {.kind = &kIndexStartsPastEnd,
          .path = std::move(tbl),
          .entry = entry,
          .other = std::move(bin)};
}
// The TBL `tbl` has more rows than any index of a BIN can have.
inline Failure index_too_large(std::string tbl, std::string bin) {
  return {.kind = &kIndexTooLarge, .path = std::move(tbl), .other = std::move(bin)};
}
// Every entry of the TBL `tbl` is empty, while `bin` holds data.
inline Failure index_all_empty(std::string tbl, std::string bin) {
  return {.kind = &kIndexAllEmpty, .path = std::move(tbl), .other = std::move(bin)};
}
inline Failure entry_past_end(std::string bin, int entry) {
  return {.kind = &kEntryPastEnd, .path = std::move(bin), .entry = entry};
}
// An earlier run's file `path` stands for entry `entry`, which is empty now.
inline Failure kept_for_empty_entry(std::string path, int entry) {
  return {.kind = &kKeptForEmptyEntry, .path = std::move(path), .entry = entry};
}
// No new file can be made in the directory `dir`.
inline Failure cant_create_in(std::string dir) {
  return {.kind = &kCantCreateIn, .path = std::move(dir)};
}
// A directory stands at the output's name `path`.
inline Failure output_is_directory(std::string path) {
  return {.kind = &kOutputIsDirectory, .path = std::move(path)};
}
// Another run holds the BIN `bin` for a pack of its own.
inline Failure pack_running(std::string bin) {
  return {.kind = &kPackRunning, .path = std::move(bin)};
}
// The new BIN `path` would outgrow what its TBL can index.
inline Failure bin_too_large(std::string path) {
  return {.kind = &kBinTooLarge, .path = std::move(path)};
}
