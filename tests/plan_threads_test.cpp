// The rebuild plans with one thread and with several: the same files taken
// in the same order, and the same refusal, the first in the rebuild's order,
// wherever the refusals lie.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_index.h"
#include "archive/pack_plan.h"
#include "common/paths.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"
#include "fixtures/test_dir.h"
#include "mglk/mglk_layout.h"
#include "mglk/mglk_plan.h"
#include "mglk/resource_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

const unsigned kThreadCounts[] = {8, 0};
constexpr int kEntries = 60;

enum class Refusal { TwoFiles, Empty, Fifo };

struct RefusalCase {
  const char* name;
  std::vector<std::pair<int, Refusal>> refusals;  // by entry number
  int first;  // the refused entry the plan must report; -1: none
};

const RefusalCase kCases[] = {
    {"none", {}, -1},
    {"two files first", {{41, Refusal::Fifo}, {9, Refusal::TwoFiles}, {25, Refusal::Empty}}, 9},
    {"empty first", {{50, Refusal::TwoFiles}, {17, Refusal::Empty}, {33, Refusal::Fifo}}, 17},
    {"fifo first", {{29, Refusal::Fifo}, {30, Refusal::Empty}, {58, Refusal::TwoFiles}}, 29},
    {"last entry", {{kEntries - 1, Refusal::TwoFiles}}, kEntries - 1},
};

#ifdef _WIN32
bool has_fifo(const RefusalCase& c) {
  for (const auto& [n, r] : c.refusals) {
    if (r == Refusal::Fifo) return true;
  }
  return false;
}
#endif

// Writes `name`'s refusal of kind `r`, `second` being the other name of the
// same entry. False when the host has no FIFOs.
bool write_refusal(const TestDir& dir, Refusal r, const std::string& name,
                   const std::string& second) {
  switch (r) {
    case Refusal::TwoFiles:
      dir.write(name, bytes_of("one"));
      dir.write(second, bytes_of("two"));
      return true;
    case Refusal::Empty:
      dir.write(name, Bytes{});
      return true;
    case Refusal::Fifo:
#ifdef _WIN32
      return false;
#else
      std::filesystem::remove(dir / name);  // in place of a replacement
      return mkfifo(dir.at(name).c_str(), 0600) == 0;
#endif
  }
  return false;
}

bool same_failure(const Failure& a, const Failure& b) {
  return a.kind == b.kind && a.path == b.path && a.other == b.other && a.entry == b.entry &&
         a.piece == b.piece;
}

// A plan as lines: each file taken with what it is stored as, then each
// name passed over with why, in the plan's order.
std::string taken_line(const PlannedReplacement& r) {
  return std::to_string(r.index) + " " + r.path + " " + std::to_string(r.length);
}
std::string taken_line(const PlannedResource& r) {
  return std::to_string(r.number) + "/" + std::to_string(r.piece.value_or(-1)) + " " + r.name +
         " " + std::to_string(r.length);
}

template <typename Plan>
std::vector<std::string> plan_lines(const Plan& plan) {
  std::vector<std::string> lines;
  for (const auto& r : plan.taken) {
    lines.push_back("+ " + taken_line(r) + " " + std::to_string(r.form.stream) + " " +
                    std::to_string(r.form.magic) + " " + std::to_string(r.form.type));
  }
  for (const PassedOver& p : plan.passed_over) lines.push_back("- " + p.path + ": " + p.why);
  return lines;
}

// Entries as the plan found them; a pack plan records none.
size_t entry_shapes(const PackPlan&) { return 0; }
size_t entry_shapes(const MglkPlan& plan) { return plan.entries.size(); }

// Plans with every thread count in kThreadCounts and expects the plan and
// the failure of one thread, `one`.
template <typename Run, typename PlanWith>
void expect_every_count_plans(const Run& one, PlanWith plan_with) {
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    const Run many = plan_with(threads);
    EXPECT_TRUE(same_failure(many.failure, one.failure)) << many.failure.path;
    EXPECT_EQ(plan_lines(many.plan), plan_lines(one.plan));
    // A failed plan's entries are not used: only a whole one is compared.
    if (!one.failure) {
      EXPECT_EQ(entry_shapes(many.plan), entry_shapes(one.plan));
    }
  }
}

std::string archive_name(int i, const char* extension) {
  char name[40];
  std::snprintf(name, sizeof name, "DATA_FILES/%05i.%s", i, extension);
  return name;
}

// Every other entry replaced, a few empty entries (which take no file)
// between them.
void write_archive(const TestDir& dir, const RefusalCase& c) {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < kEntries; ++i) {
    entries.push_back({i % 11 == 5 ? Bytes{} : slz_sample_text(40 + 3 * i, i), {}});
  }
  const FixtureArchive archive = build_archive(entries);
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  for (int i = 0; i < kEntries; i += 2) {
    dir.write(archive_name(i, "bin"), slz_sample_text(10 + i, 100 + i));
  }
  // A folder among the files, and one named as a replacement: both are
  // passed over, each for what it is.
  dir.write("DATA_FILES/notes/a.txt", bytes_of("a"));
  dir.write(archive_name(11, "bin") + "/a.txt", bytes_of("a"));
  for (const auto& [i, r] : c.refusals) {
    ASSERT_TRUE(write_refusal(dir, r, archive_name(i, "bin"), archive_name(i, "tm2")));
  }
}

struct PackRun {
  Failure failure;
  PackPlan plan;
};

PackRun plan_archive(const TestDir& dir, unsigned threads) {
  PackRun run;
  OpenedArchive archive;
  const std::string bin = dir.at("DATA.BIN");
  EXPECT_FALSE(open_archive(bin, dir.at("DATA.TBL"), archive));
  EXPECT_FALSE(probe_archive(archive));
  run.failure = plan_pack(base_name_of(bin), archive.bin, archive.entries, run.plan, threads);
  return run;
}

// The path the plans form for the file `name`: the folder as given, then
// the host's separator before the file's name.
std::string formed_path(const TestDir& dir, const std::string& name) {
  std::string path = dir.at(name);
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) path[slash] = kPathSeparator;
  return path;
}

Failure refusal_failure(const TestDir& dir, Refusal r, const std::string& name,
                        const std::string& second, bool piece) {
  switch (r) {
    case Refusal::TwoFiles:
      // The lookup tries `second` (a TIM2 name) before the unsorted one.
      return piece ? two_files_for_piece(formed_path(dir, second), formed_path(dir, name))
                   : two_files_for_entry(formed_path(dir, second), formed_path(dir, name));
    case Refusal::Empty:
      return empty_replacement(formed_path(dir, name));
    case Refusal::Fifo:
      return Failure::not_regular_file(formed_path(dir, name));
  }
  return {};
}

TEST(PlanThreads, PackPlanIsTheOneOfOneThread) {
  for (const RefusalCase& c : kCases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (has_fifo(c)) continue;
#endif
    TestDir dir("plan-threads");
    write_archive(dir, c);
    const PackRun one = plan_archive(dir, 1);
    if (c.first < 0) {
      EXPECT_FALSE(one.failure);
      // Every replaced entry but the empty ones.
      size_t replaced = 0;
      for (int i = 0; i < kEntries; i += 2) replaced += i % 11 != 5;
      ASSERT_EQ(one.plan.taken.size(), replaced);
    } else {
      Refusal r{};
      for (const auto& [n, kind] : c.refusals) {
        if (n == c.first) r = kind;
      }
      const Failure want = refusal_failure(dir, r, archive_name(c.first, "bin"),
                                           archive_name(c.first, "tm2"), false);
      EXPECT_TRUE(same_failure(one.failure, want)) << one.failure.path;
    }
    expect_every_count_plans(one, [&](unsigned threads) { return plan_archive(dir, threads); });
  }
}

// A container of plain entries and two nested packs, one indexed and one
// chained; replacements for every other entry and for each piece.
constexpr int kIndexed = 20;
constexpr int kChained = 10;
constexpr int kNested[] = {6, 22};

bool is_nested(int n) { return n == kNested[0] || n == kNested[1]; }

std::string resource(int n, int piece, const char* extension) {
  char name[40];
  if (piece < 0) {
    std::snprintf(name, sizeof name, "x/x_%02i.%s", n, extension);
  } else {
    std::snprintf(name, sizeof name, "x/x_%02i_%02i.%s", n, piece, extension);
  }
  return name;
}

struct ContainerRefusal {
  int number;
  int piece;  // -1: the whole entry
  Refusal refusal;
};

struct ContainerCase {
  const char* name;
  std::vector<ContainerRefusal> refusals;
  int first;  // index into refusals of the one reported; -1: none
};

const ContainerCase kContainerCases[] = {
    {"none", {}, -1},
    {"whole entry first",
     {{6, 1, Refusal::TwoFiles}, {3, -1, Refusal::Empty}, {25, -1, Refusal::Fifo}},
     1},
    {"piece first",
     {{22, 2, Refusal::Empty}, {27, -1, Refusal::TwoFiles}, {6, 3, Refusal::Fifo}},
     2},
    {"chained piece", {{29, -1, Refusal::Fifo}, {22, 0, Refusal::TwoFiles}}, 1},
};

void write_container(const TestDir& dir, const ContainerCase& c) {
  MglkContents contents;
  for (int n = 0; n < kIndexed + kChained; ++n) {
    std::vector<Bytes>& list = n < kIndexed ? contents.indexed : contents.chained;
    if (is_nested(n)) {
      std::vector<Bytes> pieces;
      for (int k = 0; k < 4; ++k) {
        pieces.push_back(slz_stream_of(1, slz_sample_text(200 + 10 * k, n * 4 + k)));
        dir.write(resource(n, k, "dat"), slz_sample_text(30 + k, 300 + n * 4 + k));
      }
      list.push_back(nested_pack_of(pieces));
      continue;
    }
    list.push_back(slz_stream_of(1, slz_sample_text(100 + 7 * n, n)));
    if (n % 2 == 0) dir.write(resource(n, -1, "dat"), slz_sample_text(20 + n, 200 + n));
    if (n == kIndexed - 1) contents.middle_block = bytes_of("middle block");
  }
  dir.write("x.mglk", mglk_written_layout(contents));
  dir.write("x/notes/a.txt", bytes_of("a"));
  dir.write(resource(13, -1, "dat") + "/a.txt", bytes_of("a"));
  for (const ContainerRefusal& r : c.refusals) {
    ASSERT_TRUE(write_refusal(dir, r.refusal, resource(r.number, r.piece, "dat"),
                              resource(r.number, r.piece, "rsce")));
  }
}

struct MglkRun {
  Failure failure;
  MglkPlan plan;
};

MglkRun plan_container(const TestDir& dir, unsigned threads) {
  MglkRun run;
  const std::string path = dir.at("x.mglk");
  InputFile container;
  MglkLayout layout;
  EXPECT_FALSE(open_mglk_container(path, container, layout));
  run.failure = plan_mglk(container, layout, resource_names_of(path), run.plan, threads);
  return run;
}

TEST(PlanThreads, MglkPlanIsTheOneOfOneThread) {
  for (const ContainerCase& c : kContainerCases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    bool fifo = false;
    for (const ContainerRefusal& r : c.refusals) fifo = fifo || r.refusal == Refusal::Fifo;
    if (fifo) continue;
#endif
    TestDir dir("plan-threads");
    write_container(dir, c);
    const MglkRun one = plan_container(dir, 1);
    if (c.first < 0) {
      EXPECT_FALSE(one.failure);
      // Every other plain entry and every piece.
      ASSERT_EQ(one.plan.taken.size(), size_t{(kIndexed + kChained) / 2 - 2 + 8});
    } else {
      const ContainerRefusal& r = c.refusals[static_cast<size_t>(c.first)];
      const Failure want = refusal_failure(dir, r.refusal, resource(r.number, r.piece, "dat"),
                                           resource(r.number, r.piece, "rsce"), r.piece >= 0);
      EXPECT_TRUE(same_failure(one.failure, want)) << one.failure.path;
    }
    expect_every_count_plans(one, [&](unsigned threads) { return plan_container(dir, threads); });
  }
}

}  // namespace
