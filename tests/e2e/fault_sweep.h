// Sweeps of host faults: a mode is run once to count its host calls and
// allocations, then once for each N with the Nth of them failing (or the
// process ending there), and what each run leaves is held to what the
// program promises: one clear failure message, inputs only read, every
// output whole (its old content or its complete new one), no temporary file
// left, and a clean run afterwards that gives the bytes of a run that never
// failed. The programs run are the fault-point builds (common/fault_point.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "fixtures/bytes.h"

// One mode on one fixture.
struct FaultCase {
  const char* name;
  Program program;  // Program::SlzpackFaulty or Program::SlzFaulty
  std::vector<std::string> args;
  // Builds the fixture in an empty directory (once; each run gets a copy).
  std::function<void(const ScratchDir&)> setup;
  // Files of an earlier run that a failed output takes with it (unpack,
  // unmglk), so that they may be missing after a failure.
  std::vector<std::string> earlier_may_go = {};
  // Outputs that take their names together: after a failure all hold their
  // old content, or all their new one. A kill between the two may leave
  // one missing, as docs/usage.md says; the next run puts it back.
  std::vector<std::string> pair = {};
  // check: a file it cannot read is a file it does not take, reported as
  // "- NAME: WHY" and counted in its summary lines, which then differ from
  // the clean run's too.
  bool reports_in_summary = false;
};

// What the sweep injects at the Nth call or allocation.
// EndOfFile: a read finds the end of its file early, as if the file had
// been cut short under the run.
enum class FaultKind { Eio, Enospc, Eacces, EndOfFile, NoMemory, Kill };

const char* fault_kind_name(FaultKind kind);

// A run of a case that saw no fault, and its call counts.
struct FaultReference {
  std::shared_ptr<ScratchDir> fixture;  // built once, copied for every run
  RunResult run;
  std::map<std::string, Bytes> before;  // the fixture
  std::map<std::string, Bytes> after;   // what the run left
  uint64_t calls = 0;
  uint64_t allocations = 0;
};

// Runs the case without a fault, counting its host calls and allocations.
FaultReference fault_reference(const FaultCase& c);

// Runs the case with the `kind` fault at the `n`th call or allocation and
// then once more without one; returns what went wrong, empty when nothing
// did.
std::string fault_run(const FaultCase& c, const FaultReference& ref, FaultKind kind, uint64_t n);

// The Ns a sweep of `count` calls tries: all of them, or every
// SLZPACK_SWEEP_STRIDE-th (from the first) when that variable is set
// above 1; the last always.
std::vector<uint64_t> sweep_points(uint64_t count);
