// What went wrong in a run, carried up as a value. The helpers below the
// mode handlers return one and never print; the handlers print it with
// print_failure, which holds the text of every message.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

enum class FailureKind : uint8_t {
  None,
  CantOpen,
  CantRead,
  CantWrite,
  CantCreateDir,
  CantReadDir,
  NotRegularFile,
  OverwritesInput,  // path would overwrite `other`
  OverwritesNewBin,
  IndexEndsBeforeStart,  // entry of the TBL `path`, which cannot be the index of `other`
  IndexStartsPastEnd,    // the TBL `path`, whose first entry lies past the end of `other`
  EntryPastEnd,          // entry, past the end of the BIN `path`
  DamagedStream,         // the stream held by the file `path`
  DamagedEntryStream,    // entry of `path`
  DamagedPieceStream,    // piece of entry of `path`
  DamagedNestedPack,     // entry of `path`
  NotMglkContainer,
  MglkTooLarge,
  MglkTablesCut,
  MglkBlockPastEnd,
  MglkEntryPastEnd,  // entry
  BinTooLarge,       // the new BIN `path`
  ContainerTooLarge,
  ReplacementTooLarge,
  StreamTooLarge,
  CantEncode,
  CantReplace,  // the file `path` by `other`
  NoMemory,     // what `path` needed could not be held
};

struct Failure {
  FailureKind kind = FailureKind::None;
  std::string path;
  int entry = -1;
  int piece = -1;
  std::string other;  // a second path, for the kinds that name two

  Failure() = default;
  Failure(FailureKind k, std::string p, int e = -1, int pc = -1, std::string o = {})
      : kind(k), path(std::move(p)), entry(e), piece(pc), other(std::move(o)) {}

  explicit operator bool() const { return kind != FailureKind::None; }
};

inline Failure failure(FailureKind kind, std::string path) {
  return Failure(kind, std::move(path));
}

// Prints the failure's message ("\n" first, as every message); nothing for
// None.
void print_failure(const Failure& failure);
