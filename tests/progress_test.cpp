// The status line of long runs: its text, how the console keeps the
// messages in place around it, and when it is drawn.
#include "common/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "fixtures/screen.h"
#include "fixtures/stdout_capture.h"

namespace {

struct TextCase {
  const char* name;
  ProgressUnit unit;
  uint64_t done, total, bytes;
  double seconds;
  const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ProgressText : public testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, ReadsAsShown) {
  const TextCase& c = GetParam();
  EXPECT_EQ(progress_text(c.unit, c.done, c.total, c.bytes, c.seconds), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Progress, ProgressText,
    testing::Values(
        TextCase{"AtTheStart", ProgressUnit::Entries, 0, 5000, 0, 0, "  0/5000 entries"},
        TextCase{"EntriesAndRate", ProgressUnit::Entries, 1234, 5000, 24'690'000, 2.0,
                 "  1234/5000 entries  12.3 MB/s"},
        TextCase{"Bytes", ProgressUnit::Bytes, 1'500'000, 40'000'000, 1'500'000, 0.5,
                 "  1.5/40.0 MB  3.0 MB/s"},
        TextCase{"BelowOneTenth", ProgressUnit::Bytes, 99'999, 100'000, 99'999, 4.0,
                 "  0.0/0.1 MB  0.0 MB/s"},
        TextCase{"Large", ProgressUnit::Entries, 4294967295, 4294967295, 9'000'000'000'000, 1.0,
                 "  4294967295/4294967295 entries  9000000.0 MB/s"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run's printing, each step a message or a change of the status line.
struct Step {
  enum Kind { Message, Status, End } kind;
  const char* text = "";
};

struct ScriptCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class StatusLine : public testing::TestWithParam<ScriptCase> {};

// Whatever the status line did, the screen ends with the messages' lines
// and nothing else; while it is shown it is the last line, below the
// messages printed so far.
TEST_P(StatusLine, LeavesTheMessagesAsTheyWouldBe) {
  std::string messages;
  std::string raw;
  std::string status;
  for (const Step& step : GetParam().steps) {
    const std::string out = capture_stdout([&] {
      switch (step.kind) {
        case Step::Message:
          print_text(step.text);
          break;
        case Step::Status:
          console_show_status(step.text);
          break;
        case Step::End:
          console_end_status();
          break;
      }
    });
    raw += out;
    if (step.kind == Step::Message) messages += step.text;
    if (step.kind == Step::Status) status = step.text;
    if (step.kind == Step::End) status.clear();
    const std::string screen = screen_text(raw);
    if (!status.empty()) {
      EXPECT_EQ(screen.substr(screen.rfind('\n') + 1), status) << "after " << step.text;
      EXPECT_EQ(screen.substr(0, screen.rfind('\n')), screen_text(messages))
          << "after " << step.text;
    }
  }
  EXPECT_EQ(screen_text(raw), messages);
}

INSTANTIATE_TEST_SUITE_P(
    Progress, StatusLine,
    testing::Values(ScriptCase{"MessagesAroundTheStatus",
                               {{Step::Message, "\nAnalyzing files, please wait...\n"},
                                {Step::Status, "  0/3 entries"},
                                {Step::Message, "\nDATA/TIM2/00001.tm2"},
                                {Step::Message, "\nDATA/UNSORTED/00002.bin"},
                                {Step::Status, "  2/3 entries  10.0 MB/s"},
                                {Step::Status, "  3/3 entries"},
                                {Step::Message, "\nDATA/UNSORTED/00003.bin"},
                                {Step::End},
                                {Step::Message, "\n"}}},
                    ScriptCase{"StatusFirst",
                               {{Step::Status, "  0/1 entries"},
                                {Step::Message, "\nx/x_00.tm2"},
                                {Step::End},
                                {Step::Message, "\n"}}},
                    ScriptCase{"EndedBeforeTheNextMessages",
                               {{Step::Message, "\nPlease wait...\n"},
                                {Step::Status, "  0/9 entries"},
                                {Step::End},
                                {Step::Message, "\n+ DATA_FILES/00000.tm2"},
                                {Step::Message, "\nCan't read file DATA.BIN"},
                                {Step::Message, "\n"}}},
                    ScriptCase{
                        "MessageLongerAndShorterThanTheStatus",
                        {{Step::Status, "  0/2 entries  123.4 MB/s"},
                         {Step::Message, "\nabc"},
                         {Step::Message, "\na message longer than the status line is, by far"},
                         {Step::Status, "  1/2 entries"},
                         {Step::End},
                         {Step::Message, "\n"}}},
                    ScriptCase{"StatusAgainAfterItsEnd",
                               {{Step::Status, "  0/2 entries"},
                                {Step::End},
                                {Step::Status, "  0/2 entries"},
                                {Step::Message, "\nx"},
                                {Step::End},
                                {Step::Message, "\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Not on a terminal: nothing at all, from the start to the end.
TEST(Progress, OffTheTerminalPrintsNothing) {
  const std::string out = capture_stdout([] {
    Progress p(100, ProgressUnit::Entries, false);
    for (int i = 0; i < 100; ++i) progress_add(p, 1, 1 << 20);
  });
  EXPECT_EQ(out, "");
}

// On a terminal the line is drawn at once and taken away at the end; the
// clock is looked at only once enough entries or bytes have passed, so
// that time alone redraws nothing.
TEST(Progress, RedrawsOnlyAtACheckAfterTheInterval) {
  std::optional<Progress> p;
  const std::string drawn = capture_stdout([&] { p.emplace(100, ProgressUnit::Entries, true); });
  EXPECT_EQ(screen_text(drawn), "\n  0/100 entries");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(capture_stdout([&] { progress_add(*p, kProgressCheckItems - 1, 0); }), "");
  const std::string items = std::to_string(kProgressCheckItems);
  EXPECT_EQ(capture_stdout([&] { progress_add(*p, 1, 0); }),
            "\r  " + items + "/100 entries  0.0 MB/s");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string by_bytes = capture_stdout([&] { progress_add(*p, 0, kProgressCheckBytes); });
  EXPECT_EQ(by_bytes.rfind("\r  " + items + "/100 entries  ", 0), 0u) << by_bytes;
  EXPECT_NE(by_bytes.find(" MB/s"), std::string::npos) << by_bytes;
  // The run's last "\n" begins on the line the status took.
  const std::string ended = capture_stdout([&] {
    p.reset();
    print_text("\n");
  });
  EXPECT_EQ(screen_text(drawn + by_bytes + ended), "\n") << "the line is taken away at the end";
}

}  // namespace
