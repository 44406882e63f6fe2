#include "e2e/fault_sweep.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "archive/pair_commit.h"
#include "common/output_file.h"
#include "fixtures/test_dir.h"

namespace fs = std::filesystem;

namespace {

// The fault point writes its counts here, in the run's directory.
constexpr const char kCountFile[] = "fault-count";
constexpr int kKilledStatus = 128 + 9;

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string count_setting() { return std::string("count:") + kCountFile; }

std::string fault_setting(FaultKind kind, uint64_t n) {
  const std::string at = std::to_string(n);
  switch (kind) {
    case FaultKind::Kill:
      return "kill:" + at;
    case FaultKind::NoMemory:
      return "fail:" + at + ":nomem";
    default:
      return "fail:" + at + ":" + fault_kind_name(kind);
  }
}

RunResult run_with_fault(const FaultCase& c, const ScratchDir& dir, const std::string& setting) {
  RunOptions options;
  options.env = {{"SLZPACK_FAULT", setting}};
  options.timeout_seconds = 120;
  return dir.run_with(options, c.args, c.program);
}

// A run with counting on (and so on one thread, as every faulty run), its
// count file read and removed.
RunResult counted_run(const FaultCase& c, const ScratchDir& dir, uint64_t& calls,
                      uint64_t& allocations) {
  RunResult run = run_with_fault(c, dir, count_setting());
  calls = allocations = 0;
  if (dir.exists(kCountFile)) {
    const Bytes text = dir.read(kCountFile);
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string word;
    in >> word >> calls >> word >> allocations;
    fs::remove(dir / kCountFile);
  }
  return run;
}

void copy_fixture(const FaultReference& ref, const ScratchDir& dir) {
  fs::copy(ref.fixture->path(), dir.path(), fs::copy_options::recursive);
}

// Every path the run may name: the fixture's and the outputs' files, the
// folders above them, and the arguments.
std::set<std::string> nameable_paths(const FaultCase& c, const FaultReference& ref) {
  // "." is the folder of the files given without one.
  std::set<std::string> paths(c.args.begin(), c.args.end());
  paths.insert(".");
  for (const auto* tree : {&ref.before, &ref.after}) {
    for (const auto& [path, bytes] : *tree) {
      paths.insert(path);
      for (size_t slash = path.find('/'); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        paths.insert(path.substr(0, slash));
      }
    }
  }
  return paths;
}

// The message names a file or folder of the run, never a temporary file.
bool names_a_path(const std::string& line, const std::set<std::string>& paths) {
  for (const char* prefix : {kTempPrefix, kCommitNewPrefix, kCommitOldPrefix}) {
    if (line.find(prefix) != std::string::npos) return false;
  }
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    while (!word.empty() && (word.back() == ':' || word.back() == ',')) word.pop_back();
    if (paths.count(word)) return true;
  }
  return false;
}

// `lines` are `all` with some left out, in their order.
bool in_order_within(const std::vector<std::string>& lines, const std::vector<std::string>& all) {
  size_t at = 0;
  for (const std::string& line : lines) {
    while (at < all.size() && all[at] != line) ++at;
    if (at == all.size()) return false;
    ++at;
  }
  return true;
}

// What stdout shows after a fault: the lines of the clean run in order, at
// most some of them left out, and (for a failure) exactly one more line,
// the failure message, naming a file or folder of the run.
std::string check_output(const FaultCase& c, const FaultReference& ref, const RunResult& run,
                         bool killed) {
  const std::vector<std::string> expected = lines_of(ref.run.out);
  const std::set<std::string> known(expected.begin(), expected.end());
  // A summary line is known by what stands before its ": ".
  std::set<std::string> summaries;
  for (const std::string& line : expected) {
    if (line.find(": ") != std::string::npos && line.rfind("- ", 0) != 0) {
      summaries.insert(line.substr(0, line.find(": ")));
    }
  }
  std::vector<std::string> usual;
  std::vector<std::string> other;
  for (const std::string& line : lines_of(run.out)) {
    if (known.count(line)) {
      usual.push_back(line);
    } else if (!c.reports_in_summary || !summaries.count(line.substr(0, line.find(": ")))) {
      other.push_back(line);
    }
  }
  std::string problems;
  if (!in_order_within(usual, expected)) problems += "; lines out of order or repeated";
  if (killed) {
    if (!other.empty()) problems += "; a killed run printed \"" + other.front() + "\"";
    return problems;
  }
  if (other.size() != 1) {
    problems += "; " + std::to_string(other.size()) + " failure lines";
  } else if (!names_a_path(other.front(), nameable_paths(c, ref))) {
    problems += "; the message names no file of the run";
  }
  return problems;
}

// An output's temporary name, or one of pack's commit (the documented
// leftovers of a kill).
bool is_temporary(const std::string& path) {
  const size_t name = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  for (const char* prefix : {kTempPrefix, kCommitNewPrefix, kCommitOldPrefix}) {
    if (path.compare(name, std::strlen(prefix), prefix) == 0) return true;
  }
  return false;
}

std::map<std::string, Bytes> without_temporary(std::map<std::string, Bytes> tree) {
  std::erase_if(tree, [](const auto& file) { return is_temporary(file.first); });
  return tree;
}

bool holds_earlier_output(const FaultReference& ref, const Bytes& bytes) {
  for (const auto& [path, old] : ref.before) {
    const auto made = ref.after.find(path);
    if (old == bytes && made != ref.after.end() && made->second != old) return true;
  }
  return false;
}

// Every file holds its old content or its complete new one; none is lost;
// a pair is all old or all new; no temporary file is left but what a kill
// may leave.
std::string check_tree(const FaultCase& c, const FaultReference& ref,
                       const std::map<std::string, Bytes>& now, bool killed) {
  std::string problems;
  for (const auto& [path, bytes] : now) {
    if (is_temporary(path)) {
      // A kill leaves what it cuts short; an earlier output moved aside
      // stays when removing it failed.
      if (!killed && !holds_earlier_output(ref, bytes)) {
        problems += "; temporary file " + path + " left";
      }
      continue;
    }
    const auto old = ref.before.find(path);
    const auto made = ref.after.find(path);
    const bool is_old = old != ref.before.end() && old->second == bytes;
    const bool is_new = made != ref.after.end() && made->second == bytes;
    if (!is_old && !is_new) {
      problems += "; " + path +
                  (old == ref.before.end() && made == ref.after.end() ? " is no file of the run"
                                                                      : " is cut or mixed");
    }
  }
  for (const auto& [path, bytes] : ref.before) {
    if (now.count(path)) continue;
    const bool output =
        std::find(c.earlier_may_go.begin(), c.earlier_may_go.end(), path) != c.earlier_may_go.end();
    const bool in_pair = std::find(c.pair.begin(), c.pair.end(), path) != c.pair.end();
    if (killed ? !in_pair : !output) problems += "; " + path + " is lost";
  }
  if (!killed && !c.pair.empty()) {
    auto state = [&](const std::string& path) {
      const auto f = now.find(path);
      if (f == now.end()) return ref.before.count(path) ? 'l' : 'o';
      return ref.after.count(path) && ref.after.at(path) == f->second ? 'n' : 'o';
    };
    const char first = state(c.pair.front());
    for (const std::string& path : c.pair) {
      if (state(path) != first) problems += "; the pair is mixed at " + path;
    }
  }
  return problems;
}

}  // namespace

const char* fault_kind_name(FaultKind kind) {
  // In the order of FaultKind; the fail: names are the fault point's.
  static constexpr const char* kNames[] = {"eio", "enospc", "eacces", "eof", "nomem", "kill"};
  return kNames[static_cast<size_t>(kind)];
}

FaultReference fault_reference(const FaultCase& c) {
  FaultReference ref;
  ref.fixture = std::make_shared<ScratchDir>();
  c.setup(*ref.fixture);
  ScratchDir dir;
  copy_fixture(ref, dir);
  ref.before = dir.tree();
  ref.run = counted_run(c, dir, ref.calls, ref.allocations);
  ref.after = dir.tree();
  return ref;
}

std::string fault_run(const FaultCase& c, const FaultReference& ref, FaultKind kind, uint64_t n) {
  ScratchDir dir;
  copy_fixture(ref, dir);
  const RunResult run = run_with_fault(c, dir, fault_setting(kind, n));
  const bool killed = kind == FaultKind::Kill;
  const std::map<std::string, Bytes> now = dir.tree();
  std::string problems;
  if (run.status == 0 && !killed) {
    // A fault the run may shrug off (a look that only saves work) must
    // leave the whole result. A failed removal of an earlier output that
    // was moved aside leaves it under its temporary name, a leftover the
    // guide says may be deleted; nothing else may stay.
    if (run.out != ref.run.out) problems += "; succeeded with other output";
    if (without_temporary(now) != ref.after) problems += "; succeeded with other files";
    for (const auto& [path, bytes] : now) {
      if (is_temporary(path) && !holds_earlier_output(ref, bytes)) {
        problems += "; succeeded leaving " + path;
      }
    }
  } else {
    const int expected = killed ? kKilledStatus : 1;
    if (run.status != expected) problems += "; status " + std::to_string(run.status);
    problems += check_output(c, ref, run, killed);
    problems += check_tree(c, ref, now, killed);
  }
  // The next run, without a fault, repairs what the fault left.
  uint64_t calls = 0;
  uint64_t allocations = 0;
  const RunResult again = counted_run(c, dir, calls, allocations);
  if (again.status != 0) problems += "; the next run failed: " + again.out;
  if (without_temporary(dir.tree()) != ref.after) problems += "; the next run left other files";
  if (problems.empty()) return problems;
  return fault_setting(kind, n) + ": " + problems.substr(2) + "\n  output:" + run.out;
}

std::vector<uint64_t> sweep_points(uint64_t count) {
  uint64_t stride = 1;
  if (const char* s = std::getenv("SLZPACK_SWEEP_STRIDE"))
    stride = std::max(1ull, std::strtoull(s, nullptr, 10));
  std::vector<uint64_t> points;
  for (uint64_t n = 1; n <= count; n += stride) points.push_back(n);
  if (!points.empty() && points.back() != count) points.push_back(count);
  return points;
}
