// Every host call and allocation of every mode made to fail in turn, and
// the run ended by a kill at every host call, on fixtures that take each
// mode down all its paths: stored and SLZ entries, a nested pack,
// replacements and an earlier run's outputs. fault_sweep.h says what each
// run is held to.
//
// .ci/run sweeps every call once per kind. By hand, against the Windows
// build under Wine, every 3rd call (SLZPACK_SWEEP_STRIDE=1 for all):
//   W=$PWD/build-win; SLZPACK_FAULTY_EXE=$W/slzpack_faulty.exe
//   SLZ_FAULTY_EXE=$W/slz_faulty.exe SLZPACK_RUNNER=/usr/lib/wine/wine64
//   SLZPACK_SWEEP_STRIDE=3 ctest --test-dir build -R 'e2e\.Modes/FaultSweep' -j6
#include "e2e/fault_sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"

namespace {

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes with_tail(Bytes bytes, const std::string& tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

void sample_archive(const ScratchDir& dir) {
  ASSERT_TRUE(write_sample_archive(dir.path().string()));
}

// Edits of a stored entry, an SLZ type 3 entry and of the container (SLZ
// type 1), and an earlier pack's pair to be replaced.
void archive_with_edits(const ScratchDir& dir) {
  sample_archive(dir);
  dir.write("DATA_FILES/00000.tm2", with_tail(content_for_category("TIM2"), "edited"));
  dir.write("DATA_FILES/00004.pak1", with_tail(content_for_category("PAK1"), "edited"));
  MglkContents container = sample_container_contents();
  container.indexed[0] = with_tail(container.indexed[0], "edited");
  dir.write("DATA_FILES/00002.mglk", mglk_written_layout(container));
  dir.write("new_DATA.BIN", text_bytes("an earlier BIN"));
  dir.write("new_DATA.TBL", text_bytes("an earlier TBL"));
}

// The archive and the file an earlier unpack left for its entry 0 (stored):
// the output that meets an earlier file.
void archive_unpacked_before(const ScratchDir& dir) {
  sample_archive(dir);
  dir.write("DATA/TIM2/00000.tm2", sample_archive_entries()[0].stored);
}

void container(const ScratchDir& dir) {
  dir.write("x.mglk", mglk_written_layout(sample_container_contents()));
}

void container_unpacked_before(const ScratchDir& dir) {
  container(dir);
  dir.write("x/x_00.tm2", sample_container_resources().at("00.tm2"));
}

// The container's resources with a plain entry, an SLZ entry and a piece
// of the nested pack edited.
void container_with_edits(const ScratchDir& dir) {
  container(dir);
  for (const auto& [suffix, bytes] : sample_container_resources()) {
    Bytes content = bytes;
    if (suffix == "00.tm2" || suffix == "02.rsce" || suffix == "04_01.xgm") {
      content = with_tail(content, "edited");
    }
    dir.write("x/x_" + suffix, content);
  }
}

void stream_files(const ScratchDir& dir) {
  Bytes plain = content_for_category("PAK1");
  dir.write("in.bin", plain);
  dir.write("in.slz", literal_stream(1, plain));
  dir.write("out.slz", text_bytes("an earlier stream"));
}

const std::vector<FaultCase>& cases() {
  constexpr Program slzpack = Program::SlzpackFaulty;
  static const std::vector<FaultCase> all = {
      {.name = "Unpack",
       .program = slzpack,
       .args = {"unpack", "DATA.BIN", "DATA.TBL"},
       .setup = archive_unpacked_before,
       .earlier_may_go = {"DATA/TIM2/00000.tm2"}},
      {.name = "Pack",
       .program = slzpack,
       .args = {"pack", "DATA.BIN", "DATA.TBL"},
       .setup = archive_with_edits,
       .pair = {"new_DATA.BIN", "new_DATA.TBL"}},
      {.name = "Unmglk",
       .program = slzpack,
       .args = {"unmglk", "x.mglk"},
       .setup = container_unpacked_before,
       .earlier_may_go = {"x/x_00.tm2"}},
      {.name = "Mglk",
       .program = slzpack,
       .args = {"mglk", "x.mglk"},
       .setup = container_with_edits},
      {.name = "ListArchive",
       .program = slzpack,
       .args = {"list", "DATA.BIN", "DATA.TBL"},
       .setup = sample_archive},
      {.name = "ListContainer", .program = slzpack, .args = {"list", "x.mglk"}, .setup = container},
      {.name = "CheckArchive",
       .program = slzpack,
       .args = {"check", "DATA.BIN", "DATA.TBL"},
       .setup = archive_with_edits,
       .reports_in_summary = true},
      {.name = "CheckContainer",
       .program = slzpack,
       .args = {"check", "x.mglk"},
       .setup = container_with_edits,
       .reports_in_summary = true},
      {.name = "SlzEncode",
       .program = Program::SlzFaulty,
       .args = {"c", "1", "in.bin", "out.slz"},
       .setup = stream_files},
      {.name = "SlzDecode",
       .program = Program::SlzFaulty,
       .args = {"d", "in.slz", "out.bin"},
       .setup = stream_files},
  };
  return all;
}

struct SweepParam {
  size_t which;
  FaultKind kind;
};

std::vector<SweepParam> sweep_params() {
  std::vector<SweepParam> params;
  for (size_t i = 0; i < cases().size(); ++i) {
    for (FaultKind kind : {FaultKind::Eio, FaultKind::Enospc, FaultKind::Eacces,
                           FaultKind::EndOfFile, FaultKind::NoMemory, FaultKind::Kill}) {
      params.push_back({i, kind});
    }
  }
  return params;
}

class FaultSweep : public testing::TestWithParam<SweepParam> {};

TEST_P(FaultSweep, LeavesOnlyWholeFilesAndOneMessage) {
  const FaultCase& c = cases()[GetParam().which];
  const FaultKind kind = GetParam().kind;
  const FaultReference ref = fault_reference(c);
  ASSERT_EQ(ref.run.status, 0) << ref.run.out;
  ASSERT_GT(ref.calls, 0u) << "the program counted no host calls: is it a fault-point build?";
  const uint64_t count = kind == FaultKind::NoMemory ? ref.allocations : ref.calls;
  RecordProperty("swept", static_cast<int>(count));
  std::vector<std::string> faults;
  for (uint64_t n : sweep_points(count)) {
    std::string fault = fault_run(c, ref, kind, n);
    if (!fault.empty()) faults.push_back(std::move(fault));
  }
  std::string shown;
  for (size_t i = 0; i < faults.size() && i < 5; ++i) shown += faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << count << " runs went wrong:\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultSweep, testing::ValuesIn(sweep_params()),
                         [](const testing::TestParamInfo<SweepParam>& info) {
                           return std::string(cases()[info.param.which].name) + "_" +
                                  fault_kind_name(info.param.kind);
                         });

}  // namespace
