// The failures of MGLK containers and their messages.
#pragma once

#include <string>

#include "common/failure.h"

// The FailureArgs value gives the arguments in the order of the message's placeholders, here
// piece, entry, path, so the two must change together.
inline constexpr FailureKind kDamagedPieceStream{
    "\nDamaged SLZ stream in piece %i of entry %i of %s", FailureArgs::PieceEntryPath};
inline constexpr FailureKind kDamagedNestedPack{"\nDamaged nested pack in entry %i of %s",
                                                FailureArgs::EntryPath};
inline constexpr FailureKind kNotMglkContainer{"\n%s is not an MGLK container", FailureArgs::Path};
// The loader reports this only after the magic has matched, so a huge file of another kind is
// refused as no container instead.
inline constexpr FailureKind kMglkTooLarge{"\nMGLK container %s is too large (2 GiB or more)",
                                           FailureArgs::Path};
// Covers a file that ends inside the 40-byte header as well as a count whose table would not fit.
inline constexpr FailureKind kMglkTablesCut{
    "\nDamaged MGLK container %s: its tables run past the end of the file", FailureArgs::Path};
inline constexpr FailureKind kMglkBlockPastEnd{
    "\nDamaged MGLK container %s: the middle block runs past the end of the file",
    FailureArgs::Path};
// Chained entries are numbered after the indexed ones: with 3 indexed entries, chained entry 0 is
// reported as entry 3.
inline constexpr FailureKind kMglkEntryPastEnd{
    "\nDamaged MGLK container %s: entry %i runs past the end of the file", FailureArgs::PathEntry};
inline constexpr FailureKind kContainerTooLarge{
    "\nCan't rebuild %s: it would grow to 2 GiB or more", FailureArgs::Path};
inline constexpr FailureKind kReplacementTooLarge{
    "\nReplacement %s is too large for a container (2 GiB or more)", FailureArgs::Path};

// The message prints the piece first, but the parameters take the entry first. The kind is kept by
// address, which stays valid because the constant has static storage.
inline Failure damaged_piece_stream(std::string container, int entry, int piece) {
  return {
      .kind = &kDamagedPieceStream, .path = std::move(container), .entry = entry, .piece = piece};
}
// Returned when the piece count and table do not fit inside the pack; a single bad piece does not
// cause it.
inline Failure damaged_nested_pack(std::string container, int entry) {
  return {.kind = &kDamagedNestedPack, .path = std::move(container), .entry = entry};
}
inline Failure not_mglk_container(std::string path) {
  return {.kind = &kNotMglkContainer, .path = std::move(path)};
}
inline Failure mglk_too_large(std::string path) {
  return {.kind = &kMglkTooLarge, .path = std::move(path)};
}
inline Failure mglk_tables_cut(std::string path) {
  return {.kind = &kMglkTablesCut, .path = std::move(path)};
}
inline Failure mglk_block_past_end(std::string path) {
  return {.kind = &kMglkBlockPastEnd, .path = std::move(path)};
}
inline Failure mglk_entry_past_end(std::string path, int entry) {
  return {.kind = &kMglkEntryPastEnd, .path = std::move(path), .entry = entry};
}
// The rebuilt `path` would reach 2 GiB.
inline Failure container_too_large(std::string path) {
  return {.kind = &kContainerTooLarge, .path = std::move(path)};
}
inline Failure replacement_too_large(std::string path) {
  return {.kind = &kReplacementTooLarge, .path = std::move(path)};
}
