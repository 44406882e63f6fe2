// The users' editing rounds as a property: from fixed seeds, random
// sequences of extracting, editing, extracting again (the same archive or
// container, or a newer one) and rebuilding, every run of the real program
// held to a model the test keeps. An edit is never overwritten, shadowed by
// a stale file or passed over in silence: extracting again keeps every
// file that differs and names it, and a rebuild either takes exactly the
// files there are or refuses, naming the file, and writes nothing.
//
// SLZPACK_EDIT_ROUNDS=N adds N more seeds to the fixed table, for a longer
// run by hand: SLZPACK_EDIT_ROUNDS=2000 build/slzpack_e2e
// --gtest_filter='Seeds/EditRounds.*' (about 0.3 s a seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, Bytes>;

// splitmix64: the same sequence on every host and build.
struct Rng {
  uint64_t state;
};

uint64_t next(Rng& r) {
  uint64_t z = (r.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
size_t below(Rng& r, size_t n) { return static_cast<size_t>(next(r) % n); }
bool chance(Rng& r, unsigned percent) { return below(r, 100) < percent; }
template <class T>
const T& pick(Rng& r, const std::vector<T>& v) {
  return v[below(r, v.size())];
}

// Printable bytes only, so that no kind's magic or table forms by chance.
Bytes text_tail(Rng& r, size_t min, size_t max) {
  Bytes out(min + below(r, max - min + 1));
  for (uint8_t& b : out) b = static_cast<uint8_t>(0x20 + below(r, 0x5F));
  return out;
}

// Content of a kind: its head, then text. An edit keeps the first kHeadKept
// bytes, so that the kind stays.
constexpr size_t kHeadKept = 9;
struct Kind {
  std::string name;
  Bytes head;
  std::string ext;
};

Bytes content_of(Rng& r, const Kind& kind) {
  Bytes out = kind.head;
  put_bytes(out, text_tail(r, 24, 160));
  return out;
}

Bytes changed_bytes(Rng& r, const Bytes& old) {
  Bytes out(old.begin(), old.begin() + static_cast<long>(std::min(old.size(), kHeadKept)));
  put_bytes(out, text_tail(r, 1, 160));
  if (out == old) out.push_back('!');
  return out;
}

std::string entry_name(const char* format, int number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, number);
  return buf;
}

// The entry number a file name begins with: 4 for DATA/TIM2/00004.tm2 and
// DATA_FILES/00004 (copy).tm2.
int number_in(const std::string& path) { return std::atoi(path.c_str() + path.rfind('/') + 1); }
std::string extension_of(const std::string& path) { return path.substr(path.rfind('.') + 1); }

void put_tree(const TestDir& dir, const Tree& files) {
  for (const auto& [name, content] : files) dir.write(name, content);
}

Tree tree_below(const TestDir& dir, const std::vector<std::string>& subs) {
  Tree out;
  for (const std::string& sub : subs) out.merge(dir.tree(sub));
  return out;
}

std::vector<std::string> top_level(const TestDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string kept_message(const std::string& path) {
  return "\nKept " + path +
         ": it differs from what this run would write there; move it away to extract it again";
}
std::string left_out_message(const std::string& path, const std::string& earlier) {
  return "\nLeft out " + path + ": the earlier file " + earlier +
         " has the same number; move it away to extract this one";
}

// What a rebuild does with the files there are: the first refusal, or the
// files it takes (in the order it takes them) and those it passes over.
struct RebuildOutcome {
  std::string refusal;  // the message, "" when it goes ahead
  std::vector<std::string> taken;
  std::map<std::string, std::string> passed;  // name: reason, in name order
};

// Lines after the header: "+ NAME" for each taken file, "- NAME: WHY" for
// each one passed over, then their count.
std::string rebuild_lines(const RebuildOutcome& o, const std::string& dir) {
  if (!o.refusal.empty()) return o.refusal + "\n";
  std::string out;
  for (const std::string& name : o.taken) out += "\n+ " + name;
  for (const auto& [name, why] : o.passed) out += "\n- " + name + ": " + why;
  if (!o.passed.empty()) out += "\n" + dir + ": passed over " + std::to_string(o.passed.size());
  return out + "\n";
}

// check before the rebuild: the same refusal, or the same files taken and
// passed over, and 0 only when the rebuild would take every file.
void expect_check_agrees(const RunResult& c, const RebuildOutcome& o) {
  if (!o.refusal.empty()) {
    EXPECT_EQ(c.out, o.refusal + "\n");
    EXPECT_EQ(c.status, 1);
    return;
  }
  std::vector<std::string> taken;
  std::map<std::string, std::string> passed;
  for (size_t at = 0, end; at < c.out.size(); at = end + 1) {
    end = std::min(c.out.find('\n', at), c.out.size());
    const std::string line = c.out.substr(at, end - at);
    const size_t colon = line.find(": ");
    if (line.rfind("+ ", 0) == 0) taken.push_back(line.substr(2, colon - 2));
    if (line.rfind("- ", 0) == 0) passed[line.substr(2, colon - 2)] = line.substr(colon + 2);
  }
  EXPECT_EQ(taken, o.taken) << c.out;
  EXPECT_EQ(passed, o.passed) << c.out;
  EXPECT_EQ(c.status, o.passed.empty() ? 0 : 1);
}

// The files of one entry or piece there are, in the lookup order of `exts`.
std::vector<std::string> files_for(const Tree& files, const std::vector<std::string>& exts,
                                   const std::string& stem) {
  std::vector<std::string> out;
  for (const std::string& ext : exts) {
    if (files.count(stem + "." + ext)) out.push_back(stem + "." + ext);
  }
  return out;
}

// Decides one entry or piece: a refusal, nothing, or the file taken.
std::optional<std::string> lookup(const Tree& files, const std::vector<std::string>& found,
                                  const Bytes& old, const std::string& two_files,
                                  RebuildOutcome& o) {
  if (found.size() >= 2) {
    o.refusal = "\nTwo files for one " + two_files + ": " + found[0] + " and " + found[1];
  } else if (found.size() == 1 && files.at(found[0]).empty() && !old.empty()) {
    o.refusal = "\nReplacement " + found[0] + " is empty, and the data it would replace is not";
  } else if (found.size() == 1) {
    o.taken.push_back(found[0]);
    return found[0];
  }
  return std::nullopt;
}

// What a user round keeps besides the program's outputs.
struct Round {
  Rng rng;
  Tree files;   // the model of every file below the extracted and replacement directories
  Tree edited;  // the files the user wrote there, as written
  int step = 0;
};

// Every edited file still holds its edit.
void expect_edits_kept(const TestDir& dir, const Round& round) {
  for (const auto& [name, content] : round.edited) {
    ASSERT_TRUE(dir.exists(name)) << name << " is gone";
    EXPECT_EQ(dir.read(name), content) << name << " lost its edit";
  }
}

// Runs an extraction over the files the model has below `subs` and holds
// it to the model's output and files; every edit stays as it was.
void expect_extraction(const ScratchDir& dir, const Round& round,
                       const std::vector<std::string>& args, const std::string& want, bool ok,
                       const std::vector<std::string>& subs) {
  const RunResult r = dir.run(args);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.status, ok ? 0 : 1);
  EXPECT_EQ(tree_below(dir, subs), round.files);
  expect_edits_kept(dir, round);
}

// The user acts on a refusal: one of the two files it names, or the empty
// one, goes. `prefix` begins every name the rebuild prints.
void act_on_refusal(const TestDir& dir, Round& round, const std::string& refusal,
                    const std::string& prefix) {
  const size_t start = refusal.find(prefix);
  std::string named = refusal.substr(start, refusal.find(' ', start) - start);
  const size_t second = refusal.find(" and " + prefix);
  if (second != std::string::npos && chance(round.rng, 50)) named = refusal.substr(second + 5);
  fs::remove(dir / named);
  round.files.erase(named);
  round.edited.erase(named);
}

// The user moves away what an extraction kept below `prefix` that is no
// edit of theirs: every file a fresh extraction (`fresh`) would not leave
// as it is.
void move_away_stale(const TestDir& dir, Round& round, const Tree& fresh,
                     const std::string& prefix) {
  for (auto at = round.files.begin(); at != round.files.end();) {
    const auto same = fresh.find(at->first);
    if (at->first.rfind(prefix, 0) == 0 && !round.edited.count(at->first) &&
        (same == fresh.end() || same->second != at->second)) {
      fs::remove(dir / at->first);
      at = round.files.erase(at);
    } else {
      ++at;
    }
  }
}

// What one sequence can do; the first step is always the extraction.
struct RoundSteps {
  std::string extract, rebuild, newer;  // for the trace
  // tidy_and_extract: move_away_stale, then extract_again.
  std::function<void()> extract_again, tidy_and_extract, edit_once, check_tree, rebuild_and_check,
      extract_newer;
  std::function<bool()> can_rebuild;  // false: there is nothing to rebuild from yet
};

void run_rounds(Round& round, uint64_t seed, int steps, const RoundSteps& s) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  {
    SCOPED_TRACE("step 0: " + s.extract);
    s.extract_again();
  }
  for (round.step = 1; round.step <= steps && !testing::Test::HasFailure(); ++round.step) {
    const size_t what = below(round.rng, 100);
    const std::string step = "step " + std::to_string(round.step) + ": ";
    if (what < 40 || (what < 70 && !s.can_rebuild())) {
      const size_t k = 1 + below(round.rng, 3);
      SCOPED_TRACE(step + std::to_string(k) + " edits");
      for (size_t e = 0; e < k; ++e) s.edit_once();
      s.check_tree();
    } else if (what < 70) {
      SCOPED_TRACE(step + s.rebuild);
      s.rebuild_and_check();
    } else if (what < 80) {
      SCOPED_TRACE(step + s.extract + " again");
      s.extract_again();
    } else if (what < 90) {
      SCOPED_TRACE(step + "tidy, " + s.extract + " again");
      s.tidy_and_extract();
    } else {
      SCOPED_TRACE(step + s.extract + " a newer " + s.newer);
      s.extract_newer();
    }
  }
}

// ---------------------------------------------------------------- archives

// In kContentCategories order: the lookup order of unpack and pack alike.
const std::vector<Kind> kArchiveKinds = {
    {"MPG", hex_bytes("00 00 01 BA 44 00 04 00 04"), "mpg"},
    {"ELF", hex_bytes("7F 45 4C 46 01 01 01"), "irx"},
    {"TIM2", bytes_of("TIM2"), "tm2"},
    {"TPK", bytes_of("iTPK"), "tpk"},
    {"EFFE", bytes_of("EFFE"), "effe"},
    {"UNSORTED", bytes_of("text "), "bin"},
};

std::vector<std::string> archive_exts() {
  std::vector<std::string> out;
  for (const Kind& k : kArchiveKinds) out.push_back(k.ext);
  return out;
}

std::string archive_path(size_t kind, int index) {
  const Kind& k = kArchiveKinds[kind];
  if (k.name == "MPG") return entry_name("DATA/%02i.mpg", index);
  return "DATA/" + k.name + "/" + entry_name("%05i.", index) + k.ext;
}

struct Slot {
  int slz_type = -1;  // -1: stored
  Bytes content;      // stored and empty: an empty entry, which gets no file
};

bool empty_entry(const Slot& s) { return s.slz_type < 0 && s.content.empty(); }

// The kind unpack gives an entry: pack stores a replacement's bytes 5..8,
// or a stream's content length, as the TBL word the MPG test reads.
size_t archive_kind_of(const Slot& s) {
  const Bytes& c = s.content;
  uint32_t word = static_cast<uint32_t>(c.size());
  if (s.slz_type < 0) {
    word = 0;
    for (size_t k = 0; k < 4 && 5 + k < c.size(); ++k) word |= uint32_t{c[5 + k]} << (8 * k);
  }
  if (word == 0x04000400) return 0;
  if (c.size() >= 4 && c[1] == 'E' && c[2] == 'L' && c[3] == 'F') return 1;
  for (size_t k = 2; k < 5; ++k) {
    const Bytes& h = kArchiveKinds[k].head;
    if (c.size() >= h.size() && std::equal(h.begin(), h.end(), c.begin())) return k;
  }
  return 5;
}

FixtureArchive archive_of(const std::vector<Slot>& slots) {
  std::vector<FixtureEntry> entries;
  for (const Slot& s : slots) {
    if (s.slz_type < 0) {
      entries.push_back({s.content, {}});
    } else {
      entries.push_back({slz_stream_of(s.slz_type, s.content), uint32_t(s.content.size())});
    }
  }
  return build_archive(entries);
}

void put_archive(const TestDir& dir, const std::vector<Slot>& slots) {
  const FixtureArchive a = archive_of(slots);
  dir.write("DATA.BIN", a.bin);
  dir.write("DATA.TBL", a.tbl);
}

std::vector<Slot> first_archive(Rng& r) {
  const int forms[] = {-1, -1, 1, 3, 0, -1, 1, -1};
  std::vector<Slot> slots;
  for (int form : forms) {
    // MPG is recognised by the TBL word of a stored entry only.
    const size_t kind = form < 0 ? below(r, kArchiveKinds.size()) : 1 + below(r, 5);
    slots.push_back({form, content_of(r, kArchiveKinds[kind])});
  }
  slots.push_back({-1, {}});
  // A stream of no content, which gets an empty file and takes one.
  slots.push_back({1, {}});
  return slots;
}

// A newer version: some entries with new content of their kind or of
// another, a stored entry emptied or filled, an entry more or less.
std::vector<Slot> newer_archive(Rng& r, std::vector<Slot> slots) {
  for (Slot& s : slots) {
    if (s.slz_type < 0 && (s.content.empty() ? chance(r, 50) : chance(r, 8))) {
      s.content = s.content.empty() ? content_of(r, pick(r, kArchiveKinds)) : Bytes{};
    } else if (!s.content.empty() && chance(r, 25)) {
      s.content = changed_bytes(r, s.content);
    } else if (!s.content.empty() && chance(r, 15)) {
      s.content = content_of(r, pick(r, kArchiveKinds));
    }
  }
  // The newer version may have another number of entries.
  if (chance(r, 20)) {
    const int form = static_cast<int>(below(r, 3)) - 1;
    slots.push_back({form, content_of(r, kArchiveKinds[form < 0 ? below(r, 6) : 1 + below(r, 5)])});
  } else if (chance(r, 20) && slots.size() > 6) {
    slots.pop_back();
  }
  return slots;
}

// unpack DATA.BIN DATA.TBL over `files`: its output, and `files` as it
// leaves them. Returns whether it succeeds.
bool model_unpack(const std::vector<Slot>& slots, Tree& files, std::string& out) {
  const Tree earlier = files;
  bool ok = true;
  out = "\nAnalyzing files, please wait...\n";
  std::vector<std::pair<std::string, const Bytes*>> jobs;
  for (size_t i = 0; i < slots.size(); ++i) {
    const int index = static_cast<int>(i);
    if (empty_entry(slots[i])) {
      for (size_t c = 0; c < kArchiveKinds.size(); ++c) {
        if (earlier.count(archive_path(c, index))) {
          out += "\nKept " + archive_path(c, index) + ": entry " + std::to_string(index) +
                 " is empty now and gets no file; move it away";
          ok = false;
          break;
        }
      }
      continue;
    }
    const size_t kind = archive_kind_of(slots[i]);
    std::string other;
    for (size_t c = 0; c < kArchiveKinds.size() && other.empty(); ++c) {
      if (c != kind && earlier.count(archive_path(c, index))) other = archive_path(c, index);
    }
    if (!other.empty()) {
      out += left_out_message(archive_path(kind, index), other);
      ok = false;
      continue;
    }
    jobs.push_back({archive_path(kind, index), &slots[i].content});
  }
  for (const auto& [path, content] : jobs) {
    out += "\n" + path;
    auto at = earlier.find(path);
    if (at == earlier.end()) {
      files[path] = *content;
    } else if (at->second != *content) {
      out += kept_message(path);
      ok = false;
    }
  }
  out += "\n";
  return ok;
}

// pack DATA.BIN DATA.TBL with the replacement files in `files`; `result`
// gets the new archive's entries when it goes ahead.
RebuildOutcome model_pack(const std::vector<Slot>& slots, const Tree& files,
                          std::vector<Slot>& result) {
  RebuildOutcome o;
  result = slots;
  for (size_t i = 0; i < slots.size() && o.refusal.empty(); ++i) {
    if (empty_entry(slots[i])) continue;
    const std::string stem = "DATA_FILES/" + entry_name("%05i", static_cast<int>(i));
    const auto taken =
        lookup(files, files_for(files, archive_exts(), stem), slots[i].content, "entry", o);
    if (taken) result[i].content = files.at(*taken);
  }
  for (auto at = files.lower_bound("DATA_FILES/"); at != files.end(); ++at) {
    const std::string& name = at->first;
    if (name.rfind("DATA_FILES/", 0) != 0) break;
    if (std::find(o.taken.begin(), o.taken.end(), name) != o.taken.end()) continue;
    const size_t i = static_cast<size_t>(number_in(name));
    const bool numbered = name.find(' ') == std::string::npos;
    if (!numbered) {
      o.passed[name] = "not named as an entry number of five digits and a known extension";
    } else if (i >= slots.size()) {
      o.passed[name] = "number past the last entry (the archive has " +
                       std::to_string(slots.size()) + " entries)";
    } else {
      o.passed[name] = "entry " + std::to_string(i) + " is empty and takes no file";
    }
  }
  return o;
}

struct ArchiveRound : Round {
  std::vector<Slot> slots;  // DATA.BIN as it is
};

// The extracted file of an entry the user picks.
std::optional<std::string> pick_extracted(ArchiveRound& round) {
  std::vector<std::string> names;
  for (const auto& [name, content] : round.files) {
    if (name.rfind("DATA/", 0) == 0) names.push_back(name);
  }
  if (names.empty()) return std::nullopt;
  return pick(round.rng, names);
}

std::string replacement_for(const std::string& extracted, const std::string& ext) {
  return "DATA_FILES/" + entry_name("%05i.", number_in(extracted)) + ext;
}

// One edit of an extracted file, copied into DATA_FILES as a user does.
void edit_archive_file(const ScratchDir& dir, ArchiveRound& round) {
  Rng& r = round.rng;
  const auto picked = pick_extracted(round);
  if (!picked) return;
  const std::string& file = *picked;
  const Bytes old = round.files[file];
  Tree writes;
  switch (below(r, 6)) {
    case 0:  // bytes changed, the length too
      writes[file] = changed_bytes(r, old);
      writes[replacement_for(file, extension_of(file))] = writes[file];
      break;
    case 1:  // a save that went wrong
      writes[file] = {};
      writes[replacement_for(file, extension_of(file))] = {};
      break;
    case 2: {  // content of another kind, saved under the old name or the new one
      const Kind& kind = pick(r, kArchiveKinds);
      writes[file] = content_of(r, kind);
      writes[replacement_for(file, chance(r, 50) ? extension_of(file) : kind.ext)] = writes[file];
      break;
    }
    case 3:  // a copy kept beside the edit
      writes[replacement_for(file, extension_of(file)).insert(16, " (copy)")] = old;
      break;
    case 4: {  // a second file for an entry that has one
      const std::string stem = replacement_for(file, "");
      const auto there = files_for(round.files, archive_exts(), stem.substr(0, stem.size() - 1));
      std::string ext = pick(r, archive_exts());
      if (!there.empty() && extension_of(there[0]) == ext) ext = ext == "bin" ? "tm2" : "bin";
      writes[stem + ext] = changed_bytes(r, old);
      break;
    }
    default: {  // saved as a file of another category's folder
      const size_t kind = below(r, kArchiveKinds.size());
      const std::string other = archive_path(kind, number_in(file));
      writes[other] = changed_bytes(r, old);
      break;
    }
  }
  for (const auto& [name, content] : writes) {
    if (name.rfind("DATA/", 0) == 0) round.edited[name] = content;
    round.files[name] = content;
  }
  put_tree(dir, writes);
}

void unpack_again(const ScratchDir& dir, ArchiveRound& round) {
  std::string want;
  const bool ok = model_unpack(round.slots, round.files, want);
  expect_extraction(dir, round, {"unpack", "DATA.BIN", "DATA.TBL"}, want, ok,
                    {"DATA", "DATA_FILES"});
}

// What unpack writes where nothing was before.
Tree unpacked(const std::vector<Slot>& slots) {
  Tree files;
  std::string ignored;
  model_unpack(slots, files, ignored);
  return files;
}

void pack_and_check(const ScratchDir& dir, ArchiveRound& round) {
  std::vector<Slot> result;
  const RebuildOutcome o = model_pack(round.slots, round.files, result);
  expect_check_agrees(dir.run({"check", "DATA.BIN", "DATA.TBL"}), o);
  const RunResult r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, "\nPlease wait...\n" + rebuild_lines(o, "DATA_FILES"));
  EXPECT_EQ(tree_below(dir, {"DATA", "DATA_FILES"}), round.files);
  if (!o.refusal.empty()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(top_level(dir),
              (std::vector<std::string>{"DATA", "DATA.BIN", "DATA.TBL", "DATA_FILES"}))
        << "a refused pack writes nothing";
    act_on_refusal(dir, round, o.refusal, "DATA_FILES/");
    return;
  }
  EXPECT_EQ(r.status, 0);
  // What the new pair holds, extracted where nothing was before.
  {
    ScratchDir fresh;
    fresh.write("DATA.BIN", dir.read("new_DATA.BIN"));
    fresh.write("DATA.TBL", dir.read("new_DATA.TBL"));
    Tree want;
    std::string out;
    ASSERT_TRUE(model_unpack(result, want, out));
    const RunResult u = fresh.run({"unpack", "DATA.BIN", "DATA.TBL"});
    EXPECT_EQ(u.out, out);
    EXPECT_EQ(u.status, 0);
    EXPECT_EQ(fresh.tree("DATA"), want) << "the new pair holds the edits and nothing else new";
  }
  if (chance(round.rng, 60)) {  // happy with it: the new pair takes the old one's place
    fs::rename(dir / "new_DATA.BIN", dir / "DATA.BIN");
    fs::rename(dir / "new_DATA.TBL", dir / "DATA.TBL");
    round.slots = result;
  } else {
    fs::remove(dir / "new_DATA.BIN");
    fs::remove(dir / "new_DATA.TBL");
  }
}

void archive_rounds(uint64_t seed, int steps) {
  ScratchDir dir;
  ArchiveRound round;
  round.rng = {seed};
  round.slots = first_archive(round.rng);
  put_archive(dir, round.slots);
  run_rounds(round, seed, steps,
             {"unpack", "pack", "archive", [&] { unpack_again(dir, round); },
              [&] {
                move_away_stale(dir, round, unpacked(round.slots), "DATA/");
                unpack_again(dir, round);
              },
              [&] { edit_archive_file(dir, round); },
              [&] {
                EXPECT_EQ(tree_below(dir, {"DATA", "DATA_FILES"}), round.files);
              },
              [&] { pack_and_check(dir, round); },
              [&] {
                round.slots = newer_archive(round.rng, round.slots);
                put_archive(dir, round.slots);
                unpack_again(dir, round);
              },
              [&] { return round.files.lower_bound("DATA_FILES/") != round.files.end(); }});
}

// -------------------------------------------------------------- containers

// In the lookup order of mglk: rsce dat effe tm2 anp (the kinds made here).
const std::vector<Kind> kResourceKinds = {
    {"RSCE", bytes_of("TOD1RSCE"), "rsce"}, {"DAT", bytes_of("plain "), "dat"},
    {"EFFE", bytes_of("EFFE"), "effe"},     {"TIM2", bytes_of("TIM2"), "tm2"},
    {"ANP", bytes_of("anp3"), "anp"},
};
const std::vector<std::string> kResourceExts = {"rsce", "dat", "effe", "tm2", "anp",
                                                "xgm",  "xgs", "xgg",  "org", "tmas"};

std::string resource_ext(const Bytes& c) {
  for (const Kind& k : kResourceKinds) {
    if (k.name != "DAT" && c.size() >= k.head.size() &&
        std::equal(k.head.begin(), k.head.end(), c.begin())) {
      return k.ext;
    }
  }
  return "dat";
}

struct Resource {
  int number;
  std::optional<int> piece;
  int slz_type;  // -1: plain
  Bytes content;
};

std::string resource_stem(const Resource& res) {
  std::string stem = entry_name("x/x_%02i", res.number);
  if (res.piece) stem += entry_name("_%02i", *res.piece);
  return stem;
}

// 00 plain, 01 SLZ type 1, 02 a nested pack of three SLZ pieces, 03 plain,
// 04 plain and empty; chained 05 SLZ type 0 and 06 plain.
std::vector<Resource> first_container(Rng& r) {
  std::vector<Resource> out = {{0, {}, -1, {}}, {1, {}, 1, {}}, {2, 0, 0, {}},
                               {2, 1, 3, {}},   {2, 2, 1, {}},  {3, {}, -1, {}},
                               {4, {}, -1, {}}, {5, {}, 0, {}}, {6, {}, -1, {}}};
  for (Resource& res : out) {
    if (res.number != 4) res.content = content_of(r, pick(r, kResourceKinds));
  }
  return out;
}

Bytes container_bytes(const std::vector<Resource>& resources) {
  auto stored = [](const Resource& res) {
    return res.slz_type < 0 ? res.content : slz_stream_of(res.slz_type, res.content);
  };
  MglkContents c;
  std::vector<Bytes> pieces;
  for (const Resource& res : resources) {
    if (res.piece) {
      pieces.push_back(stored(res));
      continue;
    }
    if (!pieces.empty()) c.indexed.push_back(nested_pack_of(pieces));
    pieces.clear();
    (res.number < 5 ? c.indexed : c.chained).push_back(stored(res));
  }
  c.middle_block = bytes_of("MIDDLE");
  return mglk_written_layout(c);
}

// A newer version: some resources with new content of their kind or of
// another, and the nested pack with a piece more or less (two at least).
std::vector<Resource> newer_container(Rng& r, std::vector<Resource> resources) {
  for (Resource& res : resources) {
    if (chance(r, 30)) {
      res.content = changed_bytes(r, res.content);
    } else if (chance(r, 15)) {
      res.content = content_of(r, pick(r, kResourceKinds));
    }
  }
  const auto after_pieces = std::find_if(resources.begin() + 3, resources.end(),
                                         [](const Resource& res) { return !res.piece; });
  const int pieces = *(after_pieces - 1)->piece + 1;
  if (chance(r, 25) && pieces < 5) {
    resources.insert(after_pieces, {2, pieces, 1, content_of(r, pick(r, kResourceKinds))});
  } else if (chance(r, 25) && pieces > 2) {
    resources.erase(after_pieces - 1);
  }
  return resources;
}

int piece_count(const std::vector<Resource>& resources) {
  return static_cast<int>(std::count_if(resources.begin(), resources.end(),
                                        [](const Resource& res) { return res.piece.has_value(); }));
}

bool model_unmglk(const std::vector<Resource>& resources, Tree& files, std::string& out) {
  const Tree earlier = files;
  bool ok = true;
  out.clear();
  for (const Resource& res : resources) {
    const std::string ext = resource_ext(res.content);
    const std::string name = resource_stem(res) + "." + ext;
    std::string other;
    for (const std::string& e : kResourceExts) {
      if (e != ext && other.empty() && earlier.count(resource_stem(res) + "." + e)) {
        other = resource_stem(res) + "." + e;
      }
    }
    auto at = earlier.find(name);
    if (!other.empty()) {
      out += left_out_message(name, other);
      ok = false;
    } else if (at == earlier.end()) {
      files[name] = res.content;
      out += "\n" + name;
    } else if (at->second != res.content) {
      out += kept_message(name);
      ok = false;
    } else {
      out += "\n" + name;
    }
  }
  out += "\n";
  return ok;
}

RebuildOutcome model_mglk(const std::vector<Resource>& resources, const Tree& files,
                          std::vector<Resource>& result) {
  RebuildOutcome o;
  result = resources;
  for (size_t i = 0; i < resources.size() && o.refusal.empty(); ++i) {
    const auto found = files_for(files, kResourceExts, resource_stem(resources[i]));
    const auto taken =
        lookup(files, found, resources[i].content, resources[i].piece ? "piece" : "entry", o);
    if (taken) result[i].content = files.at(*taken);
  }
  for (auto at = files.lower_bound("x/"); at != files.end(); ++at) {
    const std::string& name = at->first;
    if (std::find(o.taken.begin(), o.taken.end(), name) != o.taken.end()) continue;
    // Only the nested pack's pieces change in number: x/x_02_KK.ext.
    const int pieces = piece_count(resources);
    if (name.find(' ') == std::string::npos && name.rfind("x/x_02_", 0) == 0 &&
        std::atoi(name.c_str() + 7) >= pieces) {
      o.passed[name] =
          "piece past the last of entry 2 (it has " + std::to_string(pieces) + " pieces)";
    } else {
      o.passed[name] = "not named as x_NN or x_NN_KK with a known extension";
    }
  }
  return o;
}

struct ContainerRound : Round {
  std::vector<Resource> resources;  // x.mglk as it is
};

void edit_resource_file(const ScratchDir& dir, ContainerRound& round) {
  Rng& r = round.rng;
  std::vector<std::string> names;
  for (const auto& [name, content] : round.files) names.push_back(name);
  if (names.empty()) return;
  const std::string file = pick(r, names);
  const std::string stem = file.substr(0, file.rfind('.'));
  const Bytes old = round.files[file];
  Tree writes;
  std::optional<std::string> gone;
  switch (below(r, 5)) {
    case 0:
      writes[file] = changed_bytes(r, old);
      break;
    case 1:
      writes[file] = {};
      break;
    case 2: {  // content of another kind, saved under the old name or renamed to the new one
      const Kind& kind = pick(r, kResourceKinds);
      const Bytes content = content_of(r, kind);
      if (chance(r, 50) && kind.ext != extension_of(file)) {
        gone = file;
        writes[stem + "." + kind.ext] = content;
      } else {
        writes[file] = content;
      }
      break;
    }
    case 3:
      writes[stem + " (copy)." + extension_of(file)] = old;
      break;
    default: {
      std::string ext = pick(r, kResourceExts);
      if (ext == extension_of(file)) ext = ext == "dat" ? "tmas" : "dat";
      writes[stem + "." + ext] = changed_bytes(r, old);
      break;
    }
  }
  if (gone) {
    fs::remove(dir / *gone);
    round.files.erase(*gone);
    round.edited.erase(*gone);
  }
  for (const auto& [name, content] : writes) round.edited[name] = round.files[name] = content;
  put_tree(dir, writes);
}

void unmglk_again(const ScratchDir& dir, ContainerRound& round) {
  std::string want;
  const bool ok = model_unmglk(round.resources, round.files, want);
  expect_extraction(dir, round, {"unmglk", "x.mglk"}, want, ok, {"x"});
}

Tree unmglked(const std::vector<Resource>& resources) {
  Tree files;
  std::string ignored;
  model_unmglk(resources, files, ignored);
  return files;
}

void mglk_and_check(const ScratchDir& dir, ContainerRound& round) {
  std::vector<Resource> result;
  const RebuildOutcome o = model_mglk(round.resources, round.files, result);
  const Bytes before = dir.read("x.mglk");
  expect_check_agrees(dir.run({"check", "x.mglk"}), o);
  const RunResult r = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(r.out, rebuild_lines(o, "x"));
  EXPECT_EQ(dir.tree("x"), round.files);
  EXPECT_EQ(top_level(dir), (std::vector<std::string>{"x", "x.mglk"}));
  if (!o.refusal.empty()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("x.mglk"), before) << "a refused rebuild leaves the container as it was";
    act_on_refusal(dir, round, o.refusal, "x/");
    return;
  }
  EXPECT_EQ(r.status, 0);
  ScratchDir fresh;
  fresh.write("x.mglk", dir.read("x.mglk"));
  Tree want;
  std::string out;
  ASSERT_TRUE(model_unmglk(result, want, out));
  const RunResult u = fresh.run({"unmglk", "x.mglk"});
  EXPECT_EQ(u.out, out);
  EXPECT_EQ(u.status, 0);
  EXPECT_EQ(fresh.tree("x"), want) << "the container holds the files taken and nothing else new";
  round.resources = result;
}

void container_rounds(uint64_t seed, int steps) {
  ScratchDir dir;
  ContainerRound round;
  round.rng = {seed};
  round.resources = first_container(round.rng);
  dir.write("x.mglk", container_bytes(round.resources));
  run_rounds(round, seed, steps,
             {"unmglk", "mglk", "container", [&] { unmglk_again(dir, round); },
              [&] {
                move_away_stale(dir, round, unmglked(round.resources), "x/");
                unmglk_again(dir, round);
              },
              [&] { edit_resource_file(dir, round); },
              [&] { EXPECT_EQ(dir.tree("x"), round.files); }, [&] { mglk_and_check(dir, round); },
              [&] {
                round.resources = newer_container(round.rng, round.resources);
                dir.write("x.mglk", container_bytes(round.resources));
                unmglk_again(dir, round);
              },
              [] { return true; }});
}

// ------------------------------------------------------------------ seeds

constexpr int kSteps = 16;

std::vector<uint64_t> seeds() {
  std::vector<uint64_t> out = {1,        2,         3,      5,        8,      13,    21,   34,
                               55,       89,        144,    233,      377,    610,   987,  1597,
                               0xC0FFEE, 0xBADC0DE, 0x5EED, 20261226, 424242, 99991, 7777, 31337};
  if (const char* more = std::getenv("SLZPACK_EDIT_ROUNDS")) {
    for (uint64_t k = 0, n = std::strtoull(more, nullptr, 10); k < n; ++k)
      out.push_back(1000000 + k);
  }
  return out;
}

class EditRounds : public testing::TestWithParam<uint64_t> {};

TEST_P(EditRounds, ArchiveEditsAreNeverLost) { archive_rounds(GetParam(), kSteps); }

TEST_P(EditRounds, ContainerEditsAreNeverLost) { container_rounds(GetParam(), kSteps); }

INSTANTIATE_TEST_SUITE_P(Seeds, EditRounds, testing::ValuesIn(seeds()),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
