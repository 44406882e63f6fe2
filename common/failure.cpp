/*
 * Builds the generic failures and turns any failure into its printed message. The named
 * constructors go through two helpers that store the address of a kind and move the paths in.
 * Printing follows that address back to the kind's text and lets its FailureArgs choose which
 * fields are passed, and in what order.
 */
#include "common/failure.h"

#include "common/console.h"

namespace {

// Only the address of `kind` is kept, so the kind must outlive the failure. `entry` and `piece`
// stay at -1.
Failure of_path(const FailureKind& kind, std::string path) {
  return Failure{.kind = &kind, .path = std::move(path)};
}

Failure of_two(const FailureKind& kind, std::string path, std::string other) {
  return Failure{.kind = &kind, .path = std::move(path), .other = std::move(other)};
}

}  // namespace

Failure Failure::cant_open(std::string path) { return of_path(kCantOpen, std::move(path)); }
Failure Failure::cant_read(std::string path) { return of_path(kCantRead, std::move(path)); }
Failure Failure::cant_write(std::string path) { return of_path(kCantWrite, std::move(path)); }
Failure Failure::cant_create_dir(std::string path) {
  return of_path(kCantCreateDir, std::move(path));
}
Failure Failure::cant_read_dir(std::string path) { return of_path(kCantReadDir, std::move(path)); }
Failure Failure::not_regular_file(std::string path) {
  return of_path(kNotRegularFile, std::move(path));
}
Failure Failure::overwrites_input(std::string path, std::string input) {
  return of_two(kOverwritesInput, std::move(path), std::move(input));
}
Failure Failure::cant_replace(std::string path) { return of_path(kCantReplace, std::move(path)); }
Failure Failure::no_memory(std::string path) { return of_path(kNoMemory, std::move(path)); }

void print_failure(const Failure& f) {
  // A failure without a kind has no text to read, so this test must come before the lines below.
  if (!f.kind) return;
  const char* text = f.kind->text;
  const char* path = f.path.c_str();
  const char* other = f.other.c_str();
  // The texts are the kinds' own; each names what its FailureArgs says.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  // The order of arguments must match the placeholders in the text: kOverwritesInput is PathOther,
  // so path "b" and other "a" print "Can't write file b: it would overwrite the input a". A new
  // FailureArgs value needs its own case here, or its message is not printed.
  switch (f.kind->args) {
    case FailureArgs::Path:
      return print_format(text, path);
    case FailureArgs::PathOther:
      return print_format(text, path, other);
    case FailureArgs::PathOtherEntry:
      return print_format(text, path, other, f.entry);
    case FailureArgs::EntryPath:
      return print_format(text, f.entry, path);
    case FailureArgs::PathEntry:
      return print_format(text, path, f.entry);
    case FailureArgs::PieceEntryPath:
      return print_format(text, f.piece, f.entry, path);
  }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// `path` becomes a std::string, so it must not be null.
void print_no_memory_before_mode(const char* path) {
  print_failure(Failure::no_memory(path));
  print_text("\n");
  flush_output();
}
