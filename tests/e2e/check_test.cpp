// check on archives and containers the tests build: for each kind of file
// in the replacement or resource directory, whether it is taken and why
// not; damaged streams and entries; exit statuses; and that check takes
// exactly what pack and mglk then take, and writes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace fs = std::filesystem;

namespace {

// One thing placed in the directory (a file; a folder when the name ends
// in "/", a FIFO when it ends in "|") and what check says of it.
struct Placed {
  // The last character picks what place() makes, so a file name here must not end in "/" or "|".
  // The path is relative to the scratch directory.
  std::string name;
  // Left empty when check should print nothing for what was placed, as in the EmptyDirectory case.
  // The archive and container output builders both skip empty lines.
  std::string line;  // "+ ..." or "- ...", without the leading "\n"
};

// One row drives two runs: what check must print and return, and, through rebuild_output(), what
// pack or mglk must print afterwards. The rows with more than one line put the taken files first,
// then the rest in byte order of their names, since the expected output is joined in this order
// and compared whole.
struct DirCase {
  const char* title;
  std::vector<Placed> placed;  // a name left empty places nothing
  // The two counts go into check's "taken N, not taken M" line as written here; nothing derives
  // them from the "+" and "-" lines, so a new row must keep them in step. A line about the
  // directory itself, missing or no folder, is not counted: NoDirectory has one "-" line and the
  // counts 0 and 0.
  int taken;
  int not_taken;
  // The exit status of check alone. The rebuild that follows must return 0 for every row, even
  // where check returns 1.
  int status;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failure would show the struct as raw bytes.
void PrintTo(const DirCase& c, std::ostream* os) { *os << c.title; }

// Returns void because ASSERT_EQ leaves its function with a bare return. A failed mkfifo therefore
// ends only this call, and the test that called it goes on.
void place(const ScratchDir& dir, const std::string& name) {
  // Has to come before the calls to back() below, which are undefined on an empty string.
  if (name.empty()) return;
  // The name without its marker character; only the FIFO branch uses it, since create_directories
  // accepts the trailing "/".
  const std::string bare = name.substr(0, name.size() - 1);
  if (name.back() == '/') {
    // Makes the parents too, so "DATA_FILES/00000.tm2/" works when DATA_FILES does not exist yet.
    fs::create_directories(dir / name);
  } else if (name.back() == '|') {
    // mkfifo makes no parent folders. The rows that use "|" name something directly in the scratch
    // directory, "DATA_FILES|" or "x|", so none is needed.
    ASSERT_EQ(mkfifo((dir / bare).c_str(), 0644), 0);
  } else {
    // The content carries the name, so files placed for one case differ from each other.
    dir.write(name, bytes_of("edited " + name));
  }
}

// The "+ NAME" lines of a run, each cut at its first ": " (check adds what
// it will do there; pack and mglk print the name alone).
std::vector<std::string> taken_lines(const std::string& out) {
  // Brings the output of check and of a rebuild to the same form, so that the two can be compared
  // directly, order included, without going through the expected table.
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 matches at the start of the line only. "+ DATA_FILES/00000.tm2: entry
    // 0, taken as it is" becomes "+ DATA_FILES/00000.tm2"; a rebuild's line has no ": ", so find
    // gives npos and substr keeps the whole line.
    if (line.rfind("+ ", 0) == 0) lines.push_back(line.substr(0, line.find(": ")));
  }
  return lines;
}

// What the rebuild prints for a case: a "+ NAME" line per file taken, then
// the "-" lines check prints for what it passes over (not the one about a
// missing directory, which is no file passed over) and their count.
std::string rebuild_output(const std::string& progress, const DirCase& c, const std::string& dir) {
  // `progress` is what the program prints before its first file line: "\nPlease wait...\n" for
  // pack, nothing for mglk.
  std::string out = progress;
  // Collected apart from `out` because the rebuild prints the passed-over lines after the taken
  // ones, however the row orders them.
  std::string passed;
  int count = 0;
  for (const Placed& p : c.placed) {
    if (p.line.rfind("+ ", 0) == 0) out += "\n" + p.line.substr(0, p.line.find(": "));
    // Only the missing directory is left out. A "not a folder" line is kept and counted, so a FIFO
    // named DATA_FILES gives "DATA_FILES: passed over 1" from pack, while check's own count for it
    // stays at "not taken 0".
    if (p.line.rfind("- ", 0) == 0 && p.line.find(": no such folder;") == std::string::npos) {
      passed += "\n" + p.line;
      ++count;
    }
  }
  // With nothing passed over there is no count line at all, rather than one that says 0.
  if (count > 0) passed += "\n" + dir + ": passed over " + std::to_string(count);
  // Each line brings its own leading "\n", so the closing one is added once here. For an empty
  // DATA_FILES the whole result is "\nPlease wait...\n" and then "\n".
  return out + passed + "\n";
}

// ---- Archives

// 0 TIM2 stored, 1 empty, 2 MGLK as SLZ type 1, 3 ELF stored, 4 TPK as SLZ
// type 0, 5 stored.
FixtureArchive check_archive_fixture() {
  // Checks with EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value.
  // If encoding fails, the test is marked failed and goes on with whatever `s` holds.
  auto stream = [](const Bytes& content, int type) {
    Bytes s;
    EXPECT_TRUE(slz_build_stream(content, type, s));
    return s;
  };
  // The position in this list is the entry number the expected lines name, and the stream type is
  // the one they promise to use again: entry 2 gives "re-encoded with SLZ type 1", entry 4 type 0.
  // Changing the order or a type means changing kArchiveCases and kArchiveSummary as well.
  return build_archive({{content_for_category("TIM2"), {}},
                        {{}, {}},
                        {stream(content_for_category("MGLK"), 1), {}},
                        {content_for_category("ELF"), {}},
                        {stream(content_for_category("TPK"), 0), {}},
                        {content_for_category("UNSORTED"), {}}});
}

// The same for every row, because the files placed beside the archive do not change the archive
// itself. The two streams are entries 2 and 4. The leading "\n" ends the count line, which is
// built without one.
const char kArchiveSummary[] = "\nDATA.BIN: entries 6, unreadable 0, SLZ streams 2, damaged 0\n";

// What check says of the whole directory for a case: its lines, then the
// counts.
std::string archive_check_output(const DirCase& c) {
  // Lines are joined in the order of the row, so the comparison also checks the order in which
  // check reports.
  std::string out;
  for (const Placed& p : c.placed) {
    if (!p.line.empty()) out += "\n" + p.line;
  }
  out += "\nDATA_FILES: taken " + std::to_string(c.taken) + ", not taken " +
         std::to_string(c.not_taken);
  return out + kArchiveSummary;
}

// Being a folder decides before the name does: a folder called "00000.tm2", or one named just like
// a leftover file, gets this reason.
const char kFolder[] = "a folder; pack takes only the files directly in DATA_FILES";
// For names that do not parse, such as "00005 (copy).bin" or "00005.txt". A number of the wrong
// length with a known extension gets a more helpful reason instead, which names the file pack
// looks for.
const char kNotNamed[] = "not named as an entry number of five digits and a known extension";
// Goes with "$$$TEMP$$$NAME.N-N" names, where NAME is not empty and both N are digits. Change one
// part, as in ".4711", ".4711-" or ".47a1-3", and the name falls back to the general reason.
const char kLeftover[] = "left by an interrupted run; delete it";
// Goes with "$$$NEW$$$new_..." and "$$$OLD$$$new_..." names. Unlike the reason above, it must not
// tell the user to delete the file. "$$$NEW$$$A.BIN.4711-1", without "new_", is not such a name.
const char kPairLeftover[] =
    "left by an interrupted pack; the next pack of its archive puts it right";

// Each case: what is placed and the line check prints for it, the counts,
// and the status: 0 only when pack takes every file there is.
const std::vector<DirCase> kArchiveCases = {
    {"StoredEntryTakesTheFileAsItIs",
     {{"DATA_FILES/00000.tm2", "+ DATA_FILES/00000.tm2: entry 0, taken as it is"}},
     1,
     0,
     0},
    {"CompressedEntryIsEncodedAgainWithItsType",
     {{"DATA_FILES/00002.mglk", "+ DATA_FILES/00002.mglk: entry 2, re-encoded with SLZ type 1"}},
     1,
     0,
     0},
    {"StoredStreamTypeZero",
     {{"DATA_FILES/00004.bin", "+ DATA_FILES/00004.bin: entry 4, re-encoded with SLZ type 0"}},
     1,
     0,
     0},
    {"AnyKnownExtensionWhateverTheCategory",
     {{"DATA_FILES/00003.tm2", "+ DATA_FILES/00003.tm2: entry 3, taken as it is"}},
     1,
     0,
     0},
    {"FolderNamedLikeAReplacementIsPassedOver",
     {{"DATA_FILES/00000.bin", "+ DATA_FILES/00000.bin: entry 0, taken as it is"},
      {"DATA_FILES/00000.tm2/", std::string("- DATA_FILES/00000.tm2: ") + kFolder}},
     1,
     1,
     1},
    {"Subfolder",
     {{"DATA_FILES/TIM2/00000.tm2", std::string("- DATA_FILES/TIM2: ") + kFolder}},
     0,
     1,
     1},
    {"TwoDigitsAsUnpackNamesMpg",
     {{"DATA_FILES/05.mpg",
       "- DATA_FILES/05.mpg: pack looks for 00005.mpg (five digits at least)"}},
     0,
     1,
     1},
    {"FourDigits",
     {{"DATA_FILES/0005.tpk",
       "- DATA_FILES/0005.tpk: pack looks for 00005.tpk (five digits at least)"}},
     0,
     1,
     1},
    {"SixDigits",
     {{"DATA_FILES/000005.tpk",
       "- DATA_FILES/000005.tpk: pack looks for 00005.tpk (five digits at least)"}},
     0,
     1,
     1},
    {"NumberPastTheLastEntry",
     {{"DATA_FILES/00006.bin",
       "- DATA_FILES/00006.bin: number past the last entry (the archive has 6 entries)"}},
     0,
     1,
     1},
    {"EmptyEntry",
     {{"DATA_FILES/00001.bin", "- DATA_FILES/00001.bin: entry 1 is empty and takes no file"}},
     0,
     1,
     1},
    {"CopyOfAFile",
     {{"DATA_FILES/00005 (copy).bin", std::string("- DATA_FILES/00005 (copy).bin: ") + kNotNamed}},
     0,
     1,
     1},
    {"UnknownExtension",
     {{"DATA_FILES/00005.txt", std::string("- DATA_FILES/00005.txt: ") + kNotNamed}},
     0,
     1,
     1},
    {"NoExtension",
     {{"DATA_FILES/00005", std::string("- DATA_FILES/00005: ") + kNotNamed}},
     0,
     1,
     1},
    // Files a killed run left: pack's commit may hold the only copy of a
    // TBL, so only its own next run deals with those.
    {"LeftoversOfInterruptedRuns",
     {{"DATA_FILES/00000.tm2", "+ DATA_FILES/00000.tm2: entry 0, taken as it is"},
      {"DATA_FILES/$$$NEW$$$new_A.BIN.4711-1",
       "- DATA_FILES/$$$NEW$$$new_A.BIN.4711-1: " + std::string(kPairLeftover)},
      {"DATA_FILES/$$$OLD$$$new_A.TBL.4711-1",
       "- DATA_FILES/$$$OLD$$$new_A.TBL.4711-1: " + std::string(kPairLeftover)},
      {"DATA_FILES/$$$TEMP$$$00002.mglk.4711-3",
       "- DATA_FILES/$$$TEMP$$$00002.mglk.4711-3: " + std::string(kLeftover)}},
     1,
     3,
     1},
    {"NearlyALeftoverName",
     {{"DATA_FILES/$$$NEW$$$A.BIN.4711-1",
       std::string("- DATA_FILES/$$$NEW$$$A.BIN.4711-1: ") + kNotNamed},
      {"DATA_FILES/$$$TEMP$$$.4711-3", std::string("- DATA_FILES/$$$TEMP$$$.4711-3: ") + kNotNamed},
      {"DATA_FILES/$$$TEMP$$$00002.mglk.4711",
       std::string("- DATA_FILES/$$$TEMP$$$00002.mglk.4711: ") + kNotNamed},
      {"DATA_FILES/$$$TEMP$$$00002.mglk.4711-",
       std::string("- DATA_FILES/$$$TEMP$$$00002.mglk.4711-: ") + kNotNamed},
      {"DATA_FILES/$$$TEMP$$$00002.mglk.4711-3/",
       std::string("- DATA_FILES/$$$TEMP$$$00002.mglk.4711-3: ") + kFolder},
      {"DATA_FILES/$$$TEMP$$$00002.mglk.47a1-3",
       std::string("- DATA_FILES/$$$TEMP$$$00002.mglk.47a1-3: ") + kNotNamed}},
     0,
     6,
     1},
    {"EmptyDirectory", {{"DATA_FILES/", ""}}, 0, 0, 0},
    {"NoDirectory", {{"", "- DATA_FILES: no such folder; pack will take no file"}}, 0, 0, 1},
    {"AFileWhereTheDirectoryBelongs",
     {{"DATA_FILES", "- DATA_FILES: not a folder; pack will take no file"}},
     0,
     0,
     1},
    // Nothing below it opens, on every host.
    {"AFifoWhereTheDirectoryBelongs",
     {{"DATA_FILES|", "- DATA_FILES: not a folder; pack will take no file"}},
     0,
     0,
     1},
};

// Each row of kArchiveCases becomes a test of its own, with a fresh scratch directory.
class ArchiveCheck : public testing::TestWithParam<DirCase> {};

// Runs check and then pack on the same directory. Check's output is held against the row, and
// pack's against both the row and what check said, so the two programs' rules cannot drift apart
// unnoticed.
TEST_P(ArchiveCheck, SaysWhatPackTakesAndWhyNot) {
  const DirCase& c = GetParam();
  ScratchDir dir;
  const FixtureArchive archive = check_archive_fixture();
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  for (const Placed& p : c.placed) place(dir, p.name);
  // Taken after the files are placed and compared before pack runs, since pack writes new files
  // beside the archive.
  const auto before = dir.listing();
  const RunResult r = dir.run({"check", "DATA.BIN", "DATA.TBL"});
  // Compares the whole output, so an extra line or a changed order fails as well as a wrong
  // reason.
  EXPECT_EQ(r.out, archive_check_output(c));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(dir.listing(), before) << "check writes nothing";

  const RunResult packed = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  // Passing over a file is no error for pack, though it makes check return 1.
  EXPECT_EQ(packed.status, 0);
  EXPECT_EQ(taken_lines(packed.out), taken_lines(r.out)) << "check takes what pack takes";
  EXPECT_EQ(packed.out, rebuild_output("\nPlease wait...\n", c, "DATA_FILES"))
      << "pack says what it passes over, as check does";
}

// The title becomes part of the test's name, so it must be unique in the table and hold only
// characters GoogleTest accepts there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Check, ArchiveCheck, testing::ValuesIn(kArchiveCases),
                         [](const auto& info) { return std::string(info.param.title); });

// Letters in another case: a case-sensitive host does not open the name
// pack forms; a case-insensitive one (Windows) does, and the file is taken.
TEST(ArchiveCheckCase, ExtensionAndDirectoryInAnotherCase) {
  // Not a row of the table, because the expected lines and the status depend on the host.
  ScratchDir dir;
  const FixtureArchive archive = check_archive_fixture();
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  // Entry 5 is stored, so a host that opens this name promises "taken as it is".
  dir.write("DATA_FILES/00005.BIN", bytes_of("edited"));
  RunResult r = dir.run({"check", "DATA.BIN", "DATA.TBL"});
  if (testing_windows_build()) {
    EXPECT_EQ(
        r.out,
        "\n+ DATA_FILES/00005.BIN: entry 5, taken as it is\nDATA_FILES: taken 1, not taken 0" +
            std::string(kArchiveSummary));
    EXPECT_EQ(r.status, 0);
  } else {
    EXPECT_EQ(r.out,
              "\n- DATA_FILES/00005.BIN: the extension's case: pack looks for 00005.bin"
              "\nDATA_FILES: taken 0, not taken 1" +
                  std::string(kArchiveSummary));
    EXPECT_EQ(r.status, 1);
  }
  // Pack runs on the directory check has just reported on. Its names must agree with check's on
  // either host, whichever branch above applied.
  RunResult packed = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(taken_lines(packed.out), taken_lines(r.out));
  EXPECT_EQ(packed.out,
            testing_windows_build()
                ? "\nPlease wait...\n\n+ DATA_FILES/00005.BIN\n"
                : "\nPlease wait...\n\n- DATA_FILES/00005.BIN: the extension's case: pack looks "
                  "for 00005.bin\nDATA_FILES: passed over 1\n");
  EXPECT_EQ(packed.status, 0);

  // The second half changes the case of the directory's name and leaves the file in it alone.
  fs::rename(dir / "DATA_FILES", dir / "data_files");
  r = dir.run({"check", "DATA.BIN", "DATA.TBL"});
  packed = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  if (testing_windows_build()) {
    EXPECT_EQ(
        r.out,
        "\n+ DATA_FILES/00005.BIN: entry 5, taken as it is\nDATA_FILES: taken 1, not taken 0" +
            std::string(kArchiveSummary));
  } else {
    // Two lines explain one problem: the expected folder is missing, and a folder that looks like
    // it is there. Neither is a file, so both counts stay 0, but the status is still 1.
    EXPECT_EQ(r.out,
              "\n- DATA_FILES: no such folder; pack will take no file"
              "\n- data_files: differs from DATA_FILES in case only; pack does not look in it"
              "\nDATA_FILES: taken 0, not taken 0" +
                  std::string(kArchiveSummary));
    EXPECT_EQ(r.status, 1);
    // Pack leaves out the line about the missing folder but prints and counts the one about
    // data_files, hence "passed over 1" where check counted 0.
    EXPECT_EQ(packed.out,
              "\nPlease wait...\n"
              "\n- data_files: differs from DATA_FILES in case only; pack does not look in it"
              "\nDATA_FILES: passed over 1\n");
  }
  EXPECT_EQ(packed.status, 0);
}

// A replacement that is there and cannot be read fails pack before it
// writes anything; check says the same. Run as nobody when the tests run as
// root, who reads any file.
TEST(ArchiveCheckCase, UnreadableReplacementFailsAsPackDoes) {
  if (testing_windows_build()) GTEST_SKIP() << "permissions are POSIX ones";
  ScratchDir dir;
  const FixtureArchive archive = check_archive_fixture();
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  dir.write("DATA_FILES/00000.tm2", bytes_of("edited"));
  // Left at its defaults when the tests cannot drop privileges: the program then runs as the same
  // ordinary user, whom the permissions below already stop.
  RunOptions limits;
  if (can_drop_privileges()) {
    if (!unprivileged_run_possible()) GTEST_SKIP() << "the ordinary user cannot reach the program";
    limits.unprivileged = true;
    // The other user must be able to enter and write both folders. Otherwise a run could fail on a
    // folder, and the test would not show that the unreadable file is the cause.
    for (const fs::path& d : {dir.path(), dir / "DATA_FILES"}) fs::permissions(d, fs::perms::all);
  }
  // Comes last, once the file has been written and its folders opened up.
  fs::permissions(dir / "DATA_FILES/00000.tm2", fs::perms::none);
  for (const char* mode : {"check", "pack"}) {
    const RunResult r =
        run_program(Program::Slzpack, {mode, "DATA.BIN", "DATA.TBL"}, dir.path(), limits);
    // Pack prints its progress line before it meets the file, and check has none. Apart from that
    // the two outputs must be equal, with no summary after the error.
    const std::string progress = std::string(mode) == "pack" ? "\nPlease wait...\n" : "";
    EXPECT_EQ(r.out, progress + "\nCan't open file DATA_FILES/00000.tm2\n") << mode;
    EXPECT_EQ(r.status, 1) << mode;
  }
}

TEST(ArchiveCheckDamage, DamagedStreamAndUnreadableEntriesAreReported) {
  // Entry 1's header claims ten bytes more than its tokens give; entry 2
  // reaches past the end of the BIN.
  const Bytes content = bytes_of("0123456789abcdef");
  // Starts as a sound type 1 stream, so the header byte changed next is the only thing wrong with
  // it.
  Bytes damaged = literal_stream(1, content);
  // Byte 5 of the header holds the claimed size here: 16 bytes of content plus 10 gives 26, which
  // still fits in one byte.
  damaged[5] = static_cast<uint8_t>(content.size() + 10);
  FixtureArchive archive = build_archive(
      {{content_for_category("TIM2"), {}}, {damaged, {}}, {literal_stream(3, content), {}}});
  // Cuts 64 bytes off the end, where the last entry lies, while the TBL stays as built and still
  // describes the full length.
  archive.bin.resize(archive.bin.size() - 64);
  ScratchDir dir;
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  dir.write("DATA_FILES/00000.tm2", bytes_of("edited"));
  const RunResult r = dir.run({"check", "DATA.BIN", "DATA.TBL"});
  // The damaged entry counts both as a stream and as damaged. Entry 2 was built as a stream too,
  // but it cannot be read, so it counts only as unreadable: of three entries, one stream, one
  // damaged, one unreadable. The replacement for entry 0 is still reported, and the status is 1
  // although no file was turned down.
  EXPECT_EQ(r.out,
            "\n+ DATA_FILES/00000.tm2: entry 0, taken as it is"
            "\nDamaged SLZ stream in entry 1 of DATA.BIN"
            "\nEntry 2 reaches past the end of DATA.BIN"
            "\nDATA_FILES: taken 1, not taken 0"
            "\nDATA.BIN: entries 3, unreadable 1, SLZ streams 1, damaged 1\n");
  EXPECT_EQ(r.status, 1);
}

TEST(ArchiveCheckDamage, MissingIndexIsReportedAsForPack) {
  ScratchDir dir;
  // The scratch directory is left empty, so the BIN is missing as well. The message names the TBL
  // and nothing follows it, neither a count line nor a summary.
  const RunResult r = dir.run({"check", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, "\nCan't open file DATA.TBL\n");
  EXPECT_EQ(r.status, 1);
}

// ---- Containers

const char kContainerSummary[] = "\nx.mglk: entries 5, SLZ streams 4, damaged 0\n";

// The container's counterpart of archive_check_output(): the same layout, with the directory "x",
// which is the container's name without its extension.
std::string container_check_output(const DirCase& c) {
  std::string out;
  for (const Placed& p : c.placed) {
    if (!p.line.empty()) out += "\n" + p.line;
  }
  out += "\nx: taken " + std::to_string(c.taken) + ", not taken " + std::to_string(c.not_taken);
  return out + kContainerSummary;
}

// Covers a wrong prefix as well as an unknown extension. The extensions are not those of archives:
// "bin" is taken for an archive entry but not here, so "x_00.bin" gets this reason.
const char kNotResource[] = "not named as x_NN or x_NN_KK with a known extension";

// The rows rest on the layout of check_container_fixture(): entries 0 and 4 plain, entry 1 SLZ
// type 1, entry 2 a nested pack of two pieces with piece 1 of type 3, entry 3 SLZ type 0. Entries
// 1 and 3 and the two pieces make the 4 streams of kContainerSummary.
const std::vector<DirCase> kContainerCases = {
    {"PlainEntryTakesTheFileAsItIs",
     {{"x/x_00.tm2", "+ x/x_00.tm2: entry 0, taken as it is"}},
     1,
     0,
     0},
    {"SlzEntryIsEncodedAgainWithItsType",
     {{"x/x_01.dat", "+ x/x_01.dat: entry 1, re-encoded with SLZ type 1"}},
     1,
     0,
     0},
    {"PieceOfANestedPack",
     {{"x/x_02_01.org", "+ x/x_02_01.org: piece 1 of entry 2, re-encoded with SLZ type 3"}},
     1,
     0,
     0},
    {"ChainedEntry",
     {{"x/x_03.effe", "+ x/x_03.effe: entry 3, re-encoded with SLZ type 0"},
      {"x/x_04.dat", "+ x/x_04.dat: entry 4, taken as it is"}},
     2,
     0,
     0},
    {"WholeEntryNameForANestedPack",
     {{"x/x_02.dat", "- x/x_02.dat: entry 2 is a nested pack; mglk takes only its piece files"}},
     0,
     1,
     1},
    {"PieceNameForAWholeEntry",
     {{"x/x_00_00.dat",
       "- x/x_00_00.dat: entry 0 is not a nested pack; mglk takes a whole-entry file for it"}},
     0,
     1,
     1},
    {"PiecePastTheLast",
     {{"x/x_02_02.dat", "- x/x_02_02.dat: piece past the last of entry 2 (it has 2 pieces)"}},
     0,
     1,
     1},
    {"NumberPastTheLastEntry",
     {{"x/x_05.dat", "- x/x_05.dat: number past the last entry (the container has 5 entries)"}},
     0,
     1,
     1},
    {"OneDigit",
     {{"x/x_0.dat", "- x/x_0.dat: mglk looks for x_00.dat (two digits at least)"}},
     0,
     1,
     1},
    {"UnknownExtension", {{"x/x_00.bin", std::string("- x/x_00.bin: ") + kNotResource}}, 0, 1, 1},
    {"AnotherPrefix", {{"x/y_00.dat", std::string("- x/y_00.dat: ") + kNotResource}}, 0, 1, 1},
    {"Subfolder",
     {{"x/sub/x_00.dat", "- x/sub: a folder; mglk takes only the files directly in x"}},
     0,
     1,
     1},
    {"LeftoversOfInterruptedRuns",
     {{"x/x_01.dat", "+ x/x_01.dat: entry 1, re-encoded with SLZ type 1"},
      {"x/$$$TEMP$$$x_00.tm2.4711-1", "- x/$$$TEMP$$$x_00.tm2.4711-1: " + std::string(kLeftover)},
      {"x/$$$TEMP$$$x_02_01.org.4711",
       std::string("- x/$$$TEMP$$$x_02_01.org.4711: ") + kNotResource},
      {"x/$$$TEMP$$$x_02_01.org.4711-2",
       "- x/$$$TEMP$$$x_02_01.org.4711-2: " + std::string(kLeftover)}},
     1,
     3,
     1},
    {"NoDirectory", {{"", "- x: no such folder; mglk will take no file"}}, 0, 0, 1},
    {"AFileWhereTheDirectoryBelongs",
     {{"x", "- x: not a folder; mglk will take no file"}},
     0,
     0,
     1},
    {"AFifoWhereTheDirectoryBelongs",
     {{"x|", "- x: not a folder; mglk will take no file"}},
     0,
     0,
     1},
};

class ContainerCheck : public testing::TestWithParam<DirCase> {};

// Runs check and then mglk on one directory, as the archive test does with pack. Entry 2 can only
// be replaced piece by piece and the others only whole, so the rows try each form of name on the
// wrong kind of entry.
TEST_P(ContainerCheck, SaysWhatMglkTakesAndWhyNot) {
  const DirCase& c = GetParam();
  ScratchDir dir;
  const Bytes container = check_container_fixture();
  dir.write("x.mglk", container);
  for (const Placed& p : c.placed) place(dir, p.name);
  // Has to be compared before mglk runs, because mglk rewrites x.mglk in place.
  const auto before = dir.tree();
  const RunResult r = dir.run({"check", "x.mglk"});
  EXPECT_EQ(r.out, container_check_output(c));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(dir.tree(), before) << "check writes nothing";

  const RunResult rebuilt = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(rebuilt.status, 0);
  EXPECT_EQ(taken_lines(rebuilt.out), taken_lines(r.out)) << "check takes what mglk takes";
  // mglk prints no progress line, hence the empty first argument.
  EXPECT_EQ(rebuilt.out, rebuild_output("", c, "x"))
      << "mglk says what it passes over, as check does";
}

INSTANTIATE_TEST_SUITE_P(Check, ContainerCheck, testing::ValuesIn(kContainerCases),
                         [](const auto& info) { return std::string(info.param.title); });

// A link to nothing where the directory belongs: nothing below it opens,
// and the rebuild goes on without it. Windows (Wine) does not show a Unix
// link that leads nowhere, so there it is no folder at all.
TEST(CheckDirectoryCase, ALinkToNothingWhereTheDirectoryBelongs) {
  // The two reasons also lead to different output from the rebuild: a missing folder is not
  // mentioned there, while something that is no folder is printed and counted.
  const std::string why = testing_windows_build() ? "no such folder" : "not a folder";
  for (const bool archive : {true, false}) {
    SCOPED_TRACE(archive ? "archive" : "container");
    ScratchDir dir;
    const std::string name = archive ? "DATA_FILES" : "x";
    const std::string mode = archive ? "pack" : "mglk";
    if (archive) {
      const FixtureArchive a = check_archive_fixture();
      dir.write("DATA.BIN", a.bin);
      dir.write("DATA.TBL", a.tbl);
    } else {
      dir.write("x.mglk", check_container_fixture());
    }
    // The target is a relative name that nothing in the scratch directory has, so the link exists
    // but leads nowhere.
    fs::create_symlink("nothing here", dir / name);
    const std::vector<std::string> args = archive ? std::vector<std::string>{"DATA.BIN", "DATA.TBL"}
                                                  : std::vector<std::string>{"x.mglk"};
    // Puts the command in front of the shared file arguments, so check and the rebuild are sure to
    // get the same ones: "check" gives {"check", "DATA.BIN", "DATA.TBL"}.
    auto with = [&](const std::string& first) {
      std::vector<std::string> all{first};
      all.insert(all.end(), args.begin(), args.end());
      return all;
    };
    const std::string line = "\n- " + name + ": " + why + "; " + mode + " will take no file";
    const auto before = dir.listing();
    const RunResult checked = dir.run(with("check"));
    // What stands in the directory's place is not a file passed over, so both counts are 0 and
    // only the status shows that something is wrong.
    EXPECT_EQ(checked.out, line + "\n" + name + ": taken 0, not taken 0" +
                               (archive ? kArchiveSummary : kContainerSummary));
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(dir.listing(), before);

    const RunResult rebuilt = dir.run(with(mode));
    // On Windows the rebuild sees a missing folder and says nothing of it, which leaves just the
    // closing "\n". Elsewhere it repeats check's line and counts it.
    const std::string passed =
        testing_windows_build() ? "\n" : line + "\n" + name + ": passed over 1\n";
    EXPECT_EQ(rebuilt.out, (archive ? "\nPlease wait...\n" : "") + passed);
    EXPECT_EQ(rebuilt.status, 0);
    // is_symlink looks at the link itself, not at its target, so this shows that the rebuild
    // neither removed the link nor put a folder in its place.
    EXPECT_TRUE(fs::is_symlink(dir / name));
  }
}

TEST(ContainerCheckCase, LettersAndDirectoryInAnotherCase) {
  ScratchDir dir;
  dir.write("x.mglk", check_container_fixture());
  dir.write("x/x_00.DAT", bytes_of("edited"));
  RunResult r = dir.run({"check", "x.mglk"});
  if (testing_windows_build()) {
    EXPECT_EQ(r.out, "\n+ x/x_00.DAT: entry 0, taken as it is\nx: taken 1, not taken 0" +
                         std::string(kContainerSummary));
  } else {
    // The wording differs from the archive's "the extension's case" because a container's file
    // names also have letters in the prefix, and either part can be in the wrong case.
    EXPECT_EQ(r.out,
              "\n- x/x_00.DAT: the case of the letters: mglk looks for x_00.dat"
              "\nx: taken 0, not taken 1" +
                  std::string(kContainerSummary));
    EXPECT_EQ(r.status, 1);
  }
  RunResult rebuilt = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(rebuilt.out, testing_windows_build()
                             ? "\n+ x/x_00.DAT\n"
                             : "\n- x/x_00.DAT: the case of the letters: mglk looks for x_00.dat"
                               "\nx: passed over 1\n");
  EXPECT_EQ(rebuilt.status, 0);

  // Renames the folder only; x.mglk keeps its name, so the programs go on looking for "x".
  fs::rename(dir / "x", dir / "X");
  r = dir.run({"check", "x.mglk"});
  rebuilt = dir.run({"mglk", "x.mglk"});
  // On Windows this second half checks only that mglk succeeds.
  if (!testing_windows_build()) {
    EXPECT_EQ(r.out,
              "\n- x: no such folder; mglk will take no file"
              "\n- X: differs from x in case only; mglk does not look in it"
              "\nx: taken 0, not taken 0" +
                  std::string(kContainerSummary));
    EXPECT_EQ(r.status, 1);
    // As with pack, the missing folder itself goes unmentioned, and the folder with the similar
    // name counts as the one thing passed over.
    EXPECT_EQ(rebuilt.out,
              "\n- X: differs from x in case only; mglk does not look in it\nx: passed over 1\n");
  }
  EXPECT_EQ(rebuilt.status, 0);
}

TEST(ContainerCheckCase, UnreadableResourceFailsAsMglkDoes) {
  if (testing_windows_build()) GTEST_SKIP() << "permissions are POSIX ones";
  ScratchDir dir;
  const Bytes container = check_container_fixture();
  dir.write("x.mglk", container);
  dir.write("x/x_00.tm2", bytes_of("edited"));
  RunOptions limits;
  if (can_drop_privileges()) {
    if (!unprivileged_run_possible()) GTEST_SKIP() << "the ordinary user cannot reach the program";
    limits.unprivileged = true;
    // Opens the folders to the other user, so that the resource file is the one thing the program
    // cannot get at.
    for (const fs::path& d : {dir.path(), dir / "x"}) fs::permissions(d, fs::perms::all);
  }
  fs::permissions(dir / "x/x_00.tm2", fs::perms::none);
  RunResult r = run_program(Program::Slzpack, {"check", "x.mglk"}, dir.path(), limits);
  EXPECT_EQ(r.out, "\nCan't open file x/x_00.tm2\n");
  EXPECT_EQ(r.status, 1);
  r = run_program(Program::Slzpack, {"mglk", "x.mglk"}, dir.path(), limits);
  EXPECT_EQ(r.status, 1);
  // Searches for the message instead of comparing everything, so other output from mglk does not
  // fail the test; the status and the unchanged container are checked separately.
  EXPECT_NE(r.out.find("\nCan't open file x/x_00.tm2"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("x.mglk"), container);
}

// mglk makes the new container beside the old one, so a folder that takes
// no new file fails it before it writes anything; check says so too. Run as
// nobody, since root may write in any folder.
TEST(ContainerCheckCase, FolderThatTakesNoNewFileFailsAsMglkDoes) {
  if (testing_windows_build()) GTEST_SKIP() << "permissions are POSIX ones";
  if (!can_drop_privileges()) GTEST_SKIP() << "needs root to run the program as nobody";
  if (!unprivileged_run_possible()) GTEST_SKIP() << "the ordinary user cannot reach the program";
  ScratchDir dir;
  const Bytes container = check_container_fixture();
  // The container sits in a folder of its own, so that its permissions can be changed without
  // touching the scratch directory the program runs in.
  dir.write("box/x.mglk", container);
  dir.write("box/x/x_00.tm2", bytes_of("edited"));
  RunOptions limits;
  limits.unprivileged = true;
  fs::permissions(dir.path(), fs::perms::all);
  // The resource folder stays open to everyone. That leaves the permissions of "box" as the only
  // thing that differs between the two rounds.
  fs::permissions(dir / "box/x", fs::perms::all);
  const auto before = dir.listing();
  // The second round is the control: with the same files and a writable folder, check must
  // succeed, which shows that the folder caused the failure in the first.
  for (const bool writable : {false, true}) {
    // Read and execute for everyone but no write: the program can still list the folder and open
    // what is in it, but cannot create a file there.
    fs::permissions(dir / "box", writable ? fs::perms::all
                                          : fs::perms::owner_read | fs::perms::owner_exec |
                                                fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
    const RunResult checked =
        run_program(Program::Slzpack, {"check", "box/x.mglk"}, dir.path(), limits);
    EXPECT_EQ(checked.status, writable ? 0 : 1) << writable;
    // Ties the message to the permission in both directions: it must be there when the folder is
    // closed and must be absent when it is open.
    EXPECT_EQ(checked.out.find("\nCan't open file box/x.mglk\n") != std::string::npos, !writable)
        << checked.out;
    // Stops before mglk, which is run only to compare its failure with check's.
    if (writable) break;
    const RunResult rebuilt =
        run_program(Program::Slzpack, {"mglk", "box/x.mglk"}, dir.path(), limits);
    EXPECT_EQ(rebuilt.status, 1);
    EXPECT_NE(rebuilt.out.find("\nCan't open file box/x.mglk"), std::string::npos) << rebuilt.out;
    // A run that fails must leave no temporary file behind either.
    EXPECT_EQ(dir.listing(), before);
  }
}

// A name that is listed but holds no file's data (a FIFO; under Wine too,
// which shows it as a listed name that is no disk file) fails check as it
// fails the rebuild, before anything is written.
TEST(CheckListedNoFile, FifoFailsCheckAsTheRebuildDoes) {
  ScratchDir dir;
  const FixtureArchive archive = check_archive_fixture();
  const Bytes container = check_container_fixture();
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  dir.write("x.mglk", container);
  // Made by hand because mkfifo needs its parent folder to exist.
  fs::create_directories(dir / "DATA_FILES");
  fs::create_directories(dir / "x");
  ASSERT_EQ(mkfifo((dir / "DATA_FILES/00000.tm2").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "x/x_00.tm2").c_str(), 0644), 0);
  const auto before = dir.listing();
  // The expected text is the complete output: the error ends the run, so no counts or summary
  // follow it. Pack differs from check only by its progress line.
  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"check", "DATA.BIN", "DATA.TBL"}, "\nDATA_FILES/00000.tm2 is not a regular file\n"},
      {{"pack", "DATA.BIN", "DATA.TBL"},
       "\nPlease wait...\n\nDATA_FILES/00000.tm2 is not a regular file\n"},
      {{"check", "x.mglk"}, "\nx/x_00.tm2 is not a regular file\n"},
      {{"mglk", "x.mglk"}, "\nx/x_00.tm2 is not a regular file\n"},
  };
  for (const auto& [args, out] : runs) {
    RunOptions options;
    options.timeout_seconds = 60;  // a FIFO opened for reading would wait for a writer
    const RunResult r = run_program(Program::Slzpack, args, dir.path(), options);
    EXPECT_EQ(r.out, out) << args[0];
    EXPECT_EQ(r.status, 1) << args[0];
  }
  // Compared once after all four runs, since none of them may write anything.
  EXPECT_EQ(dir.listing(), before);
  EXPECT_EQ(dir.read("x.mglk"), container);
}

// One entry, one piece: the counts in the reasons read in the singular.
TEST(CheckCounts, OneEntryAndOnePieceAreNamedInTheSingular) {
  ScratchDir dir;
  const FixtureArchive archive = build_archive({{content_for_category("TIM2"), {}}});
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  // Entries count from 0, so with a single entry the number 1 is already past the last.
  dir.write("DATA_FILES/00001.tm2", bytes_of("edited"));
  RunResult r = dir.run({"check", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out,
            "\n- DATA_FILES/00001.tm2: number past the last entry (the archive has 1 entry)"
            "\nDATA_FILES: taken 0, not taken 1"
            "\nDATA.BIN: entries 1, unreadable 0, SLZ streams 0, damaged 0\n");
  EXPECT_EQ(r.status, 1);

  MglkContents c;
  // One entry that is a nested pack with one piece, which lets the two files below reach both
  // messages, one about the piece and one about the entry.
  c.indexed = {nested_pack_of({slz_stream_of(0, bytes_of("fine"))})};
  dir.write("x.mglk", mglk_written_layout(c));
  // Piece 1 of entry 0, which has only piece 0. The next file names entry 1, which does not exist.
  dir.write("x/x_00_01.dat", bytes_of("edited"));
  dir.write("x/x_01.dat", bytes_of("edited"));
  r = dir.run({"check", "x.mglk"});
  EXPECT_EQ(r.out,
            "\n- x/x_00_01.dat: piece past the last of entry 0 (it has 1 piece)"
            "\n- x/x_01.dat: number past the last entry (the container has 1 entry)"
            "\nx: taken 0, not taken 2"
            "\nx.mglk: entries 1, SLZ streams 1, damaged 0\n");
  EXPECT_EQ(r.status, 1);
}

TEST(ContainerCheckDamage, DamagedEntryAndPieceAreReported) {
  // Each header claims more bytes than its tokens give.
  Bytes entry = literal_stream(1, bytes_of("TOD1RSCE and more"));
  // The claimed size goes from the 17 bytes of the text to 27.
  entry[5] = static_cast<uint8_t>(entry[5] + 10);
  Bytes piece = literal_stream(3, bytes_of("ORG piece"));
  // One byte too many is enough: 9 becomes 10.
  piece[5] = static_cast<uint8_t>(piece[5] + 1);
  MglkContents c;
  // The damaged piece comes second, after a sound one, so the report has to name piece 1 and
  // cannot just blame the whole entry.
  c.indexed = {entry, nested_pack_of({slz_stream_of(0, bytes_of("fine")), piece})};
  ScratchDir dir;
  dir.write("x.mglk", mglk_written_layout(c));
  // Names a piece of an entry that does not exist. The entry number is judged first, so the reason
  // speaks of the entry and not of the piece.
  dir.write("x/x_02_00.dat", bytes_of("not in the container"));
  const RunResult r = dir.run({"check", "x.mglk"});
  // The lines about files come first, then the damage in entry order, then the counts. Pieces
  // count as streams of their own: entry 0 and the two pieces of entry 1 make 3, of which 2 are
  // damaged. One damaged stream does not stop check from looking at the rest.
  EXPECT_EQ(r.out,
            "\n- x/x_02_00.dat: number past the last entry (the container has 2 entries)"
            "\nDamaged SLZ stream in entry 0 of x.mglk"
            "\nDamaged SLZ stream in piece 1 of entry 1 of x.mglk"
            "\nx: taken 0, not taken 1"
            "\nx.mglk: entries 2, SLZ streams 3, damaged 2\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
