#include "common/failure.h"

#include "common/console.h"

void print_failure(const Failure& f) {
  const char* path = f.path.c_str();
  const char* other = f.other.c_str();
  switch (f.kind) {
    case FailureKind::None:
      return;
    case FailureKind::CantOpen:
      return print_format("\nCan't open file %s", path);
    case FailureKind::CantRead:
      return print_format("\nCan't read file %s", path);
    case FailureKind::CantWrite:
      return print_format("\nCan't write file %s", path);
    case FailureKind::CantCreateDir:
      return print_format("\nCan't create directory %s", path);
    case FailureKind::CantReadDir:
      return print_format("\nCan't read directory %s", path);
    case FailureKind::NotRegularFile:
      return print_format("\n%s is not a regular file", path);
    case FailureKind::OverwritesInput:
      return print_format("\nCan't write file %s: it would overwrite the input %s", path, other);
    case FailureKind::OverwritesNewBin:
      return print_format("\nCan't write file %s: it would overwrite the new BIN %s", path, other);
    case FailureKind::IndexEndsBeforeStart:
      return print_format("\n%s cannot be the index of %s: entry %i ends before it starts", path,
                          other, f.entry);
    case FailureKind::IndexStartsPastEnd:
      return print_format(
          "\n%s cannot be the index of %s: its first entry starts past the end of the BIN", path,
          other);
    case FailureKind::EntryPastEnd:
      return print_format("\nEntry %i reaches past the end of %s", f.entry, path);
    case FailureKind::DamagedStream:
      return print_format("\nDamaged SLZ stream in %s", path);
    case FailureKind::DamagedEntryStream:
      return print_format("\nDamaged SLZ stream in entry %i of %s", f.entry, path);
    case FailureKind::DamagedPieceStream:
      return print_format("\nDamaged SLZ stream in piece %i of entry %i of %s", f.piece, f.entry,
                          path);
    case FailureKind::DamagedNestedPack:
      return print_format("\nDamaged nested pack in entry %i of %s", f.entry, path);
    case FailureKind::NotMglkContainer:
      return print_format("\n%s is not an MGLK container", path);
    case FailureKind::MglkTooLarge:
      return print_format("\nMGLK container %s is too large (2 GiB or more)", path);
    case FailureKind::MglkTablesCut:
      return print_format("\nDamaged MGLK container %s: its tables run past the end of the file",
                          path);
    case FailureKind::MglkBlockPastEnd:
      return print_format(
          "\nDamaged MGLK container %s: the middle block runs past the end of the file", path);
    case FailureKind::MglkEntryPastEnd:
      return print_format("\nDamaged MGLK container %s: entry %i runs past the end of the file",
                          path, f.entry);
    case FailureKind::BinTooLarge:
      return print_format("\n%s would reach 4 GiB, more than a TBL can index", path);
    case FailureKind::ContainerTooLarge:
      return print_format("\nCan't rebuild %s: it would grow to 2 GiB or more", path);
    case FailureKind::ReplacementTooLarge:
      return print_format("\nReplacement %s is too large for a container (2 GiB or more)", path);
    case FailureKind::StreamTooLarge:
      return print_format("\nFile %s is too large for an SLZ stream", path);
    case FailureKind::CantEncode:
      return print_format("\nCan't encode %s", path);
    case FailureKind::CantReplace:
      return print_format("\nCan't replace file %s with %s", path, other);
    case FailureKind::NoMemory:
      return print_format("\nNot enough memory for %s", path);
  }
}
