// Reading the guides in docs/ for the tests that run their examples: the
// ```hex blocks of formats.md, the console sessions of usage.md, and the
// files the examples show, written and compared.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixtures/bytes.h"

namespace docs {

std::filesystem::path docs_dir();

// A file's lines, CR LF or LF, without their ends.
std::vector<std::string> read_lines(const std::filesystem::path& path);
std::string trim(const std::string& s);
std::vector<std::string> words_of(const std::string& s);

// One labelled part of a hex block: "# stream:" and the bytes below it.
struct Section {
  std::string key;    // first word of the label: "stream", "DATA.TBL", ...
  std::string label;  // the whole label, for messages
  Bytes bytes;
};

// A ```hex block that begins with "# example: NAME".
struct Example {
  std::string name;
  int line = 0;  // of the opening fence, for messages
  std::vector<Section> sections;

  const Section* find(const std::string& key) const {
    for (const Section& s : sections) {
      if (s.key == key) return &s;
    }
    return nullptr;
  }
  std::vector<const Section*> all(const std::string& key) const {
    std::vector<const Section*> out;
    for (const Section& s : sections) {
      if (s.key == key) out.push_back(&s);
    }
    return out;
  }
};

struct FormatGuide {
  std::map<std::string, Example> examples;
  std::vector<std::string> problems;  // unmarked or malformed blocks, stray hex
};

// formats.md, read once.
const FormatGuide& format_guide();

// The example or part of that name; a test failure when there is none.
const Example& example_named(const std::string& name);
const Section& section(const Example& ex, const std::string& key);

// A console session of usage.md: "$ slzpack ..." and what it prints. A
// comment line "<!-- session files: A, B/ -->" above it names files (and,
// ending in "/", folders) that are there for this session only.
struct Session {
  int line;
  std::vector<std::string> args;   // after "slzpack"
  std::string output;              // as printed, final "\n" included
  std::vector<std::string> files;  // placed before it, removed after it
};

std::vector<Session> usage_sessions();

// Writes the parts of `ex` that `which` picks, each as the file its label
// names, below the current directory.
void write_sections(const Example& ex, const std::function<bool(const Section&)>& which);

// The file's content, nothing when it cannot be read.
std::optional<Bytes> read_if_present(const std::string& name);

// A test failure unless the file `name` holds `expected`.
void expect_file(const std::string& name, const Bytes& expected, const std::string& example);

// Every regular file below `dir`, as generic relative names ("x/x_00.dat").
std::set<std::string> files_below(const std::string& dir);

// Output as a POSIX build prints it: a Windows build's CR LF folded to LF.
std::string fold_crlf(std::string s);

}  // namespace docs
