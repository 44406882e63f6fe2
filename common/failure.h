// What went wrong in a run, carried up as a value. The helpers below the
// mode handlers return one and never print; the handlers print it with
// print_failure.
//
// A kind is its message: the generic kinds are here, each format's own
// beside that format's code, so that a format owns its failures and their
// texts. Failures are made by the named constructors of their kind.
#pragma once

#include <string>
#include <utility>

// What a message names, in the order its text takes them.
enum class FailureArgs : unsigned char {
  Path,            // %s path
  PathOther,       // %s path, %s other
  PathOtherEntry,  // %s path, %s other, %i entry
  EntryPath,       // %i entry, %s path
  PathEntry,       // %s path, %i entry
  PieceEntryPath,  // %i piece, %i entry, %s path
};

// One kind of failure. Kinds are compared by address, so each is defined
// once, as an inline constexpr variable.
struct FailureKind {
  const char* text;  // "\n" first, as every message
  FailureArgs args;
};

struct Failure {
  const FailureKind* kind = nullptr;  // null: no failure
  std::string path{};
  int entry = -1;
  int piece = -1;
  std::string other{};  // a second path, for the kinds that name two

  explicit operator bool() const { return kind != nullptr; }
  bool is(const FailureKind& k) const { return kind == &k; }

  static Failure cant_open(std::string path);
  static Failure cant_read(std::string path);
  static Failure cant_write(std::string path);
  static Failure cant_create_dir(std::string path);
  static Failure cant_read_dir(std::string path);
  static Failure not_regular_file(std::string path);
  // `path` would overwrite the input `input`.
  static Failure overwrites_input(std::string path, std::string input);
  // The file `path` could not be replaced by its finished new content
  // (which is removed: the message names no temporary file).
  static Failure cant_replace(std::string path);
  // What `path` needed could not be held.
  static Failure no_memory(std::string path);
};

inline constexpr FailureKind kCantOpen{"\nCan't open file %s", FailureArgs::Path};
inline constexpr FailureKind kCantRead{"\nCan't read file %s", FailureArgs::Path};
inline constexpr FailureKind kCantWrite{"\nCan't write file %s", FailureArgs::Path};
inline constexpr FailureKind kCantCreateDir{"\nCan't create directory %s", FailureArgs::Path};
inline constexpr FailureKind kCantReadDir{"\nCan't read directory %s", FailureArgs::Path};
inline constexpr FailureKind kNotRegularFile{"\n%s is not a regular file", FailureArgs::Path};
inline constexpr FailureKind kOverwritesInput{
    "\nCan't write file %s: it would overwrite the input %s", FailureArgs::PathOther};
inline constexpr FailureKind kCantReplace{"\nCan't replace file %s", FailureArgs::Path};
inline constexpr FailureKind kNoMemory{"\nNot enough memory for %s", FailureArgs::Path};

// Prints the failure's message; nothing when there is none.
void print_failure(const Failure& failure);

// For a program's main, when reading its arguments ran out of memory:
// prints the no_memory message for `path` (the first path of the command
// line as the host gave it, or "") and the last line end, and flushes.
void print_no_memory_before_mode(const char* path);
