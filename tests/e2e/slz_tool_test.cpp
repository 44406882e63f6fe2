// The slz tool: one stream in, one file out, exact stdout and statuses.
#include <gtest/gtest.h>

#include "e2e/support.h"
#include "fixtures/slz_fixtures.h"

namespace {

// Each test fills its own ScratchDir, runs the tool there through run_slz and compares the printed
// text, the exit status and the files left behind. Three statuses are told apart: 0 when the
// output was written, 2 with this usage text when the arguments can't be used, and 1 with a single
// message when a file can't be opened or decoded. The parameterized suites take their rows from
// the INSTANTIATE lists, and each row also supplies its test's name.
const char kUsage[] =
    "\nUsage: slz  d  IN OUT         decode an SLZ stream (with or without \"SLZ\" in front)"
    "\nUsage: slz  c  TYPE IN OUT    encode IN as a stream of TYPE 0..255"
    "\n";

// The 600 zero bytes after the mixed sample make the input end in a long run of one value.
Bytes sample_input() {
  Bytes input = slz_sample_mixed(70000);
  put_bytes(input, Bytes(600, 0));
  return input;
}

class SlzToolRoundTrip : public testing::TestWithParam<int> {};

TEST_P(SlzToolRoundTrip, EncodesThenDecodes) {
  const int type = GetParam();
  const Bytes input = sample_input();
  ScratchDir dir;
  dir.write("in.bin", input);

  RunResult r = dir.run_slz({"c", std::to_string(type), "in.bin", "s.slz"});
  EXPECT_EQ(r.out, "\ns.slz\n");
  EXPECT_EQ(r.status, 0);
  // Checked against the fixture's stream as well as decoded below. EXPECT_TRUE with == keeps the
  // bytes out of the failure message.
  EXPECT_TRUE(dir.read("s.slz") == slz_stream_of(type, input));

  r = dir.run_slz({"d", "s.slz", "out.bin"});
  EXPECT_EQ(r.out, "\nout.bin\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.read("out.bin") == input);
}

// 200 doesn't fit a signed byte: a type handled as one would turn into -56.
INSTANTIATE_TEST_SUITE_P(Slz, SlzToolRoundTrip, testing::Values(0, 1, 3, 200),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

TEST(SlzTool, DecodesAStreamWithMagic) {
  const Bytes input = slz_sample_text(5000);
  ScratchDir dir;
  // The third argument puts the magic in front. The command line is the same as for a bare stream,
  // so the decoder has to notice it by itself.
  dir.write("m.slz", slz_stream_of(3, input, true));
  RunResult r = dir.run_slz({"d", "m.slz", "sub.out"});
  EXPECT_EQ(r.out, "\nsub.out\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.read("sub.out") == input);
}

TEST(SlzTool, EncodesAnEmptyFile) {
  ScratchDir dir;
  dir.write("empty", {});
  RunResult r = dir.run_slz({"c", "1", "empty", "e.slz"});
  EXPECT_EQ(r.status, 0);
  // Nine bytes even for no input: the type from the command line, then eight zeros.
  EXPECT_EQ(to_hex(dir.read("e.slz")), "01 00 00 00 00 00 00 00 00");
  r = dir.run_slz({"d", "e.slz", "e.out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.exists("e.out"));
  EXPECT_TRUE(dir.read("e.out").empty());
}

struct BadArguments {
  const char* name;
  std::vector<std::string> args;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.name; }

class SlzToolUsage : public testing::TestWithParam<BadArguments> {};

TEST_P(SlzToolUsage, PrintsUsage) {
  ScratchDir dir;
  // Present so that rows naming it are refused for their arguments, not for a missing input.
  dir.write("in.bin", bytes_of("data"));
  RunResult r = dir.run_slz(GetParam().args);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.bin"});
}

// 256 is the first value past the range. "1x" and "" catch a lenient parse, which would stop at
// the x and take 1, or read nothing and take 0.
INSTANTIATE_TEST_SUITE_P(
    Slz, SlzToolUsage,
    testing::Values(BadArguments{"None", {}}, BadArguments{"OnlyMode", {"d"}},
                    BadArguments{"DecodeOnePath", {"d", "in.bin"}},
                    BadArguments{"DecodeThreePaths", {"d", "in.bin", "a", "b"}},
                    BadArguments{"UnknownMode", {"x", "in.bin", "out"}},
                    BadArguments{"CapitalMode", {"D", "in.bin", "out"}},
                    BadArguments{"EncodeWithoutType", {"c", "in.bin", "out"}},
                    BadArguments{"TypeTooLarge", {"c", "256", "in.bin", "out"}},
                    BadArguments{"TypeNegative", {"c", "-1", "in.bin", "out"}},
                    BadArguments{"TypeNotANumber", {"c", "x1", "in.bin", "out"}},
                    BadArguments{"TypeWithTail", {"c", "1x", "in.bin", "out"}},
                    BadArguments{"TypeEmpty", {"c", "", "in.bin", "out"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  const char* out;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SlzToolFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(SlzToolFailure, ReportsAndWritesNothing) {
  ScratchDir dir;
  Bytes cut = slz_stream_of(1, slz_sample_text(3000));
  // One byte short at the end, so the damage shows only once the data runs out.
  cut.resize(cut.size() - 1);
  dir.write("cut.slz", cut);
  dir.write("in.bin", bytes_of("data"));
  std::filesystem::create_directory(dir / "folder");
  // Taken after the setup, so an output file left by the failed run would show as an extra name.
  const std::vector<std::string> before = dir.listing();
  RunResult r = dir.run_slz(GetParam().args);
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.listing(), before);
}

// In the two output rows the input is readable, so the message has to name the output path. "data"
// in in.bin is four bytes, shorter than even the nine-byte stream of an empty file.
INSTANTIATE_TEST_SUITE_P(
    Slz, SlzToolFailure,
    testing::Values(
        FailureCase{
            "DecodeMissingInput", {"d", "missing.slz", "out"}, "\nCan't open file missing.slz\n"},
        FailureCase{
            "EncodeMissingInput", {"c", "3", "missing", "out"}, "\nCan't open file missing\n"},
        FailureCase{"InputIsADirectory", {"d", "folder", "out"}, "\nCan't open file folder\n"},
        FailureCase{"DamagedStream", {"d", "cut.slz", "out"}, "\nDamaged SLZ stream in cut.slz\n"},
        FailureCase{"NotAStream", {"d", "in.bin", "out"}, "\nDamaged SLZ stream in in.bin\n"},
        FailureCase{"OutputInMissingDirectory",
                    {"c", "1", "in.bin", "nowhere/out"},
                    "\nCan't open file nowhere/out\n"},
        FailureCase{
            "OutputIsADirectory", {"c", "0", "in.bin", "folder"}, "\nCan't open file folder\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SlzTool, DamagedStreamLeavesAnOldOutputAlone) {
  ScratchDir dir;
  // Sizes of 100 are declared, but only the five bytes of "short" follow.
  dir.write("bad.slz", slz_raw_stream(3, 100, 100, bytes_of("short")));
  dir.write("out", bytes_of("old"));
  RunResult r = dir.run_slz({"d", "bad.slz", "out"});
  EXPECT_EQ(r.out, "\nDamaged SLZ stream in bad.slz\n");
  EXPECT_EQ(r.status, 1);
  // Opening the output for writing before the decode has succeeded would already have emptied it.
  EXPECT_EQ(dir.read("out"), bytes_of("old"));
}

}  // namespace
