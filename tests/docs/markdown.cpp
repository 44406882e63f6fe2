/*
 * Turns the Markdown documents formats.md and usage.md into data for tests, and holds helpers that
 * write, read and compare files against it. Hex blocks in formats.md become named examples made of
 * labelled byte sections, parsed once and shared through format_guide. Indented slzpack commands
 * in usage.md become sessions with arguments, expected output and announced files, read afresh on
 * each call. Faults found in formats.md are gathered as text in the guide, so one bad block does
 * not stop the rest.
 */
#include "docs/markdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include "fixtures/test_dir.h"

namespace fs = std::filesystem;

namespace docs {

// Found from this file's own path, resolved before any test changes the
// current directory.
namespace {

// The three parent steps strip the file name, "docs" and "tests", so moving this source file to
// another depth breaks the path.
const fs::path kDocsDir =
    fs::absolute(fs::path(__FILE__).parent_path().parent_path().parent_path() / "docs");

}  // namespace

fs::path docs_dir() { return kDocsDir; }

// A file that cannot be opened gives no lines, just as an empty one does.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode keeps the '\r' of CRLF files on every platform, so it is dropped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> words_of(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

bool is_hex_pair(const std::string& t) {
  return t.size() == 2 && std::isxdigit(static_cast<unsigned char>(t[0])) &&
         std::isxdigit(static_cast<unsigned char>(t[1]));
}

// "41" is one byte, "41*18" eighteen. Nothing when the token is neither.
std::optional<Bytes> parse_byte_token(const std::string& t) {
  // Without a star, find gives npos and the substr below takes the whole token.
  size_t star = t.find('*');
  std::string pair = t.substr(0, star);
  if (!is_hex_pair(pair)) return std::nullopt;
  size_t count = 1;
  if (star != std::string::npos) {
    std::string digits = t.substr(star + 1);
    // The limit of six digits keeps stoul from overflowing and a run below a million bytes. A
    // count of 0 passes and gives an empty run, not nullopt.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    count = std::stoul(digits);
  }
  return Bytes(count, static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
}

// A line of bytes, its comment dropped; nothing when any word is not a byte
// token or there are none.
std::optional<Bytes> parse_byte_line(const std::string& line) {
  std::vector<std::string> words = words_of(line.substr(0, line.find('#')));
  if (words.empty()) return std::nullopt;
  Bytes out;
  for (const std::string& w : words) {
    std::optional<Bytes> b = parse_byte_token(w);
    if (!b) return std::nullopt;
    put_bytes(out, *b);
  }
  return out;
}

void parse_hex_block(const std::vector<std::string>& lines, int fence_line, FormatGuide& guide) {
  auto problem = [&](int line, const std::string& what) {
    guide.problems.push_back("formats.md:" + std::to_string(line) + ": " + what);
  };
  Example ex;
  ex.line = fence_line;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int line_no = fence_line + 1 + static_cast<int>(i);
    const std::string t = trim(lines[i]);
    if (t.empty()) continue;
    if (i == 0) {
      const std::string marker = "# example:";
      if (t.rfind(marker, 0) != 0 || trim(t.substr(marker.size())).empty()) {
        problem(line_no, "hex block without an \"# example: NAME\" first line");
        return;
      }
      ex.name = trim(t.substr(marker.size()));
      continue;
    }
    if (t[0] == '#') {
      // Only a '#' line that ends in a colon opens a section, which also guarantees the two
      // characters that the substr below strips.
      if (t.back() != ':') continue;  // a comment line
      std::string label = trim(t.substr(1, t.size() - 2));
      std::vector<std::string> words = words_of(label);
      if (words.empty()) {
        problem(line_no, "empty label");
        return;
      }
      // The first word is kept apart from the full label: "# DATA.BIN the header:" gives
      // "DATA.BIN" and "DATA.BIN the header".
      ex.sections.push_back({words[0], label, {}});
      continue;
    }
    std::optional<Bytes> bytes = parse_byte_line(t);
    if (!bytes) {
      problem(line_no, "not a line of hex bytes: " + t);
      return;
    }
    if (ex.sections.empty()) {
      problem(line_no, "bytes before the first label");
      return;
    }
    put_bytes(ex.sections.back().bytes, *bytes);
  }
  if (ex.name.empty()) {
    problem(fence_line, "empty hex block");
    return;
  }
  // The first example of a name stays in the guide; the later one is dropped.
  if (guide.examples.count(ex.name)) {
    problem(fence_line, "example name used twice: " + ex.name);
    return;
  }
  // std::move is only a cast here, and the map's pair builds its key first, so the name is copied
  // before ex is emptied.
  guide.examples.emplace(ex.name, std::move(ex));
}

// Bytes shown anywhere but in a hex block are not checked, so they are not
// allowed: in another fenced block or an indented code block, a line made
// only of byte tokens is reported.
FormatGuide parse_format_guide() {
  FormatGuide guide;
  const std::vector<std::string> lines = read_lines(docs_dir() / "formats.md");
  if (lines.empty()) {
    guide.problems.push_back("docs/formats.md is missing or empty");
    return guide;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.rfind("```", 0) == 0) {
      const std::string info = trim(l.substr(3));
      std::vector<std::string> body;
      // j stops on the closing fence, or past the last line when there is none; an unclosed block
      // is reported and its body still examined.
      size_t j = i + 1;
      while (j < lines.size() && lines[j].rfind("```", 0) != 0) body.push_back(lines[j++]);
      if (j == lines.size()) guide.problems.push_back("formats.md: unclosed code block");
      if (info == "hex") {
        parse_hex_block(body, static_cast<int>(i + 1), guide);
      } else {
        for (size_t k = 0; k < body.size(); ++k) {
          std::optional<Bytes> b = parse_byte_line(body[k]);
          // One byte alone is let through, since an ordinary word such as "be" also reads as a hex
          // pair. "41*18" counts as eighteen.
          if (b && b->size() >= 2) {
            // body[k] is lines[i + 1 + k], hence i + 2 + k when counted from 1.
            guide.problems.push_back("formats.md:" + std::to_string(i + 2 + k) +
                                     ": hex bytes outside a ```hex block");
          }
        }
      }
      // Leaves i on the closing fence, which the loop then steps over; otherwise it would be read
      // as the opening of another block.
      i = j;
      continue;
    }
    if (l.rfind("    ", 0) == 0) {
      std::optional<Bytes> b = parse_byte_line(l);
      if (b && b->size() >= 2) {
        guide.problems.push_back("formats.md:" + std::to_string(i + 1) +
                                 ": hex bytes in an indented block; use a ```hex block");
      }
    }
  }
  return guide;
}

// Parsed on the first call and kept until the program ends, so references into it stay valid.
const FormatGuide& format_guide() {
  static const FormatGuide guide = parse_format_guide();
  return guide;
}

std::vector<Session> usage_sessions() {
  std::vector<Session> sessions;
  const std::vector<std::string> lines = read_lines(docs_dir() / "usage.md");
  const std::string files_open = "<!-- session files: ";
  const std::string files_close = " -->";
  std::vector<std::string> files;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // The opening and closing marks can share a space, as in "<!-- session files: -->". The size
    // check rejects that, where the length computed below would wrap round.
    if (l.rfind(files_open, 0) == 0 && l.size() > files_open.size() + files_close.size() &&
        l.compare(l.size() - files_close.size(), files_close.size(), files_close) == 0) {
      std::string list =
          l.substr(files_open.size(), l.size() - files_open.size() - files_close.size());
      // For "a, b" start goes 0, 3, 6: the last name ends at list.size(), and the step of 2 then
      // carries start past it.
      for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(", ", start), list.size());
        files.push_back(list.substr(start, comma - start));
        start = comma + 2;
      }
      continue;
    }
    if (lines[i].rfind("    $ slzpack", 0) != 0) continue;
    Session s;
    s.line = static_cast<int>(i + 1);
    // Announced files belong to the next command only. The clear is needed because a moved-from
    // vector has no specified content.
    s.files = std::move(files);
    files.clear();
    // Drops the four spaces and "$ "; the first word left is the program itself, so the arguments
    // start at the second.
    std::vector<std::string> words = words_of(lines[i].substr(6));
    s.args.assign(words.begin() + 1, words.end());
    std::vector<std::string> out;
    size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      if (lines[j].empty()) {
        out.push_back("");
      } else if (lines[j].rfind("    ", 0) == 0) {
        // Only the block's own indent goes; deeper indentation is part of the output.
        out.push_back(lines[j].substr(4));
      } else {
        break;
      }
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    for (const std::string& o : out) s.output += o + "\n";
    sessions.push_back(s);
    // Line j ended the output and has not been looked at yet, so the loop must land on it next.
    i = j - 1;
  }
  return sessions;
}

// Tells a file that cannot be opened (nullopt) from one that is empty (no bytes).
std::optional<Bytes> read_if_present(const std::string& name) {
  std::ifstream in(fs::path(name), std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Names keep dir as their prefix and use '/' on every host. A missing directory gives an empty
// set.
std::set<std::string> files_below(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) names.insert(e.path().generic_string());
  }
  return names;
}

void write_sections(const Example& ex, const std::function<bool(const Section&)>& which) {
  for (const Section& s : ex.sections) {
    if (which(s)) write_file(fs::path(s.key), s.bytes);
  }
}

void expect_file(const std::string& name, const Bytes& expected, const std::string& example) {
  std::optional<Bytes> got = read_if_present(name);
  // A failed ASSERT leaves only this function, before got is dereferenced; the calling test runs
  // on.
  ASSERT_TRUE(got.has_value()) << example << ": " << name << " was not written";
  EXPECT_EQ(to_hex(*got), to_hex(expected)) << example << ": " << name;
}

// Only a '\r' right before '\n' goes: "a\r\nb" becomes "a\nb", while a lone '\r' stays.
std::string fold_crlf(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

const Example& example_named(const std::string& name) {
  const auto& examples = format_guide().examples;
  auto it = examples.find(name);
  if (it == examples.end()) {
    // Static, so the returned reference outlives the call and the caller can finish after the
    // recorded failure.
    static const Example none;
    ADD_FAILURE() << "formats.md has no example " << name;
    return none;
  }
  return it->second;
}

const Section& section(const Example& ex, const std::string& key) {
  const Section* s = ex.find(key);
  if (!s) {
    static const Section none;
    ADD_FAILURE() << ex.name << ": no part labelled " << key;
    return none;
  }
  return *s;
}

}  // namespace docs
