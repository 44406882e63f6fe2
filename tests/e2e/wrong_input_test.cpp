// Wrong files and bad input, as a modder would give them by mistake or an
// attacker on purpose, as one table. Every row checks the exact stdout and
// status, that the run ends on its own within seconds (no signal, not even
// the alarm that ends a run which blocks), that afterwards the directory
// holds exactly the inputs, unchanged, and the outputs the row names, and
// that peak memory stays under the row's bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, Bytes>;

constexpr long kMemoryBoundKiB = 64 * 1024;
// Far longer than any row takes; a run still going then is taken to block.
constexpr unsigned kTimeoutSeconds = 20;

// A file of `size` bytes that all hold `value`: outputs too large to hold in
// a table.
struct FilledFile {
  uint64_t size = 0;
  uint8_t value = 0;
};

struct WrongInputCase {
  const char* name = "";
  Program program = Program::Slzpack;
  std::vector<std::string> args{};
  Files inputs{};  // written before the run; must stay byte-identical
  // More inputs, too large to build while the tests are listed, or to hold
  // in the test's own process: made, written and compared again in forked
  // children (see in_child), so that the run's peak memory does not count
  // them.
  std::function<Files()> large_inputs{};
  std::vector<std::string> dirs{};  // directories made before the run ("x/")
  // Makes what a table of bytes cannot: FIFOs, links, modes. Returns the
  // entries it made, which must still be there afterwards ("in.fifo").
  std::function<std::vector<std::string>(const fs::path&)> setup{};
  std::string out{};  // exact stdout
  int status = 1;
  Files outputs{};  // what the run writes; a rebuilt container replaces its input
  std::map<std::string, FilledFile> filled_outputs{};
  std::vector<std::string> empty_dirs{};  // directories the run leaves empty
  bool unprivileged = false;              // run as nobody; skipped unless the tests run as root
  // FIFOs, devices and modes as POSIX hosts have them: skipped for a Windows
  // build, whose runner would meet them through its own emulation.
  bool posix_only = false;
};

void PrintTo(const WrongInputCase& c, std::ostream* os) { *os << c.name; }

// Every entry below `root`, links and FIFOs included and never followed,
// directories with "/" at the end.
std::vector<std::string> entries_below(const fs::path& root) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    const bool dir = it->is_directory() && !it->is_symlink();
    names.push_back(dir ? rel + "/" : rel);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool holds_filled(const fs::path& path, const FilledFile& want) {
  std::error_code ec;
  if (fs::file_size(path, ec) != want.size || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  uint64_t seen = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < got; ++i) {
      if (static_cast<uint8_t>(block[i]) != want.value) return false;
    }
    seen += got;
  }
  return seen == want.size;
}

void open_up(const fs::path& root) {
  fs::permissions(root, fs::perms::all);
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms::all);
  }
}

class WrongInput : public testing::TestWithParam<WrongInputCase> {};

TEST_P(WrongInput, OneClearAnswerAndNothingElseTouched) {
  const WrongInputCase& c = GetParam();
  if (c.posix_only && testing_windows_build()) GTEST_SKIP() << "POSIX special files and modes";
  if (c.unprivileged && !can_drop_privileges()) {
    GTEST_SKIP() << "needs root, to run the program as another user";
  }
  if (c.unprivileged && !unprivileged_run_possible()) {
    GTEST_SKIP() << "user 65534 cannot reach the program or the temporary directory here";
  }
  ScratchDir dir;
  std::vector<std::string> large_names;
  if (c.large_inputs) {
    ASSERT_TRUE(in_child([&] {
      for (const auto& [path, data] : c.large_inputs()) dir.write(path, data);
      return true;
    }));
    for (const std::string& name : entries_below(dir.path())) {
      if (name.back() != '/') large_names.push_back(name);
    }
  }
  const Files& inputs = c.inputs;
  for (const std::string& d : c.dirs) fs::create_directories(dir / d);
  for (const auto& [path, data] : inputs) dir.write(path, data);
  if (c.unprivileged) open_up(dir.path());
  std::vector<std::string> specials;
  if (c.setup) specials = c.setup(dir.path());

  RunOptions options;
  options.timeout_seconds = kTimeoutSeconds;
  options.unprivileged = c.unprivileged;
  const RunResult r = run_program(c.program, c.args, dir.path(), options);
  ASSERT_LT(r.status, 128) << "killed by signal " << r.status - 128;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);

  Files expected = inputs;
  for (const auto& [path, data] : c.outputs) expected[path] = data;
  std::vector<std::string> all = large_names;
  for (const auto& [path, data] : expected) all.push_back(path);
  for (const auto& [path, filled] : c.filled_outputs) all.push_back(path);
  all.insert(all.end(), specials.begin(), specials.end());
  std::set<std::string> listing(all.begin(), all.end());
  for (const std::string& d : c.dirs) listing.insert(d);
  for (const std::string& d : c.empty_dirs) listing.insert(d);
  all.insert(all.end(), c.dirs.begin(), c.dirs.end());
  all.insert(all.end(), c.empty_dirs.begin(), c.empty_dirs.end());
  for (const std::string& d : parents_of(all)) listing.insert(d);
  EXPECT_EQ(entries_below(dir.path()), std::vector<std::string>(listing.begin(), listing.end()));

  for (const auto& [path, data] : expected) {
    if (!fs::is_regular_file(fs::symlink_status(dir / path))) continue;  // listed wrongly above
    EXPECT_TRUE(dir.read(path) == data) << path << " holds other bytes";
  }
  for (const auto& [path, filled] : c.filled_outputs) {
    EXPECT_TRUE(holds_filled(dir / path, filled)) << path << " holds other bytes";
  }
  if (c.large_inputs) {
    EXPECT_TRUE(in_child([&] {
      bool same = true;
      for (const auto& [path, data] : c.large_inputs()) {
        // A row's outputs may replace an input (slz d s s): those are checked above.
        if (c.outputs.count(path) == 0 && !(dir.read(path) == data)) same = false;
      }
      return same;
    })) << "a large input holds other bytes";
  }

  // Under Wine the loader's own memory is counted too.
  if (!testing_windows_build()) {
    EXPECT_LT(r.peak_rss_kib, kMemoryBoundKiB);
  }
}

// ---- Fixtures

const Bytes kTim2 = content_for_category("TIM2");  // 64 bytes
const Bytes kElf = content_for_category("ELF");    // 64 bytes
const FixtureArchive kTim2Archive = build_archive({{kTim2, {}}});

Bytes edited_tim2() {
  Bytes b = kTim2;
  put_text(b, "edited");
  return b;
}

const Bytes kOrg = bytes_of(std::string_view("ORG\0entry", 9));
const Bytes kNewOrg = bytes_of(std::string_view("ORG\0edited", 10));

// ---- Rows

WrongInputCase base_name_unpack(const char* name, std::string bin, std::string tbl,
                                std::string printed_base) {
  std::string stored = printed_base.rfind("./", 0) == 0 ? printed_base.substr(2) : printed_base;
  WrongInputCase c{name};
  c.args = {"unpack", bin, tbl};
  c.inputs = {{bin.rfind("./", 0) == 0 ? bin.substr(2) : bin, kTim2Archive.bin},
              {tbl, kTim2Archive.tbl}};
  c.out = "\nAnalyzing files, please wait...\n\n" + printed_base + "/TIM2/00000.tm2\n";
  c.status = 0;
  c.outputs = {{stored + "/TIM2/00000.tm2", kTim2}};
  return c;
}

WrongInputCase base_name_pack() {
  WrongInputCase c{"BaseName_PackDotInDirectory"};
  c.args = {"pack", "v1.2/DATA", "v1.2/DATA.TBL"};
  c.inputs = {{"v1.2/DATA", kTim2Archive.bin},
              {"v1.2/DATA.TBL", kTim2Archive.tbl},
              {"v1.2/DATA__FILES/00000.tm2", edited_tim2()}};
  c.out = "\nPlease wait...\n\n+ v1.2/DATA__FILES/00000.tm2\n";
  c.status = 0;
  const FixtureArchive packed = build_archive({{edited_tim2(), {}}});
  c.outputs = {{"v1.2/new_DATA", packed.bin}, {"v1.2/new_DATA.TBL", packed.tbl}};
  return c;
}

WrongInputCase base_name_unmglk() {
  WrongInputCase c{"BaseName_UnmglkDotInDirectory"};
  c.args = {"unmglk", "old.dir/x"};
  c.inputs = {{"old.dir/x", container_of(kOrg)}};
  c.out = "\nold.dir/x_/x__00.org\n";
  c.status = 0;
  c.outputs = {{"old.dir/x_/x__00.org", kOrg}};
  return c;
}

WrongInputCase base_name_mglk() {
  WrongInputCase c{"BaseName_MglkDotInDirectory"};
  c.args = {"mglk", "old.dir/x"};
  c.inputs = {{"old.dir/x", container_of(kOrg)}, {"old.dir/x_/x__00.org", kNewOrg}};
  c.out = "\n+ old.dir/x_/x__00.org\n";
  c.status = 0;
  c.outputs = {{"old.dir/x", container_of(kNewOrg)}};
  return c;
}

WrongInputCase not_a_container(const char* name, const char* mode, std::string path, Bytes file) {
  WrongInputCase c{name};
  c.args = {mode, path};
  c.inputs = {{path, std::move(file)}};
  c.out = "\n" + path + " is not an MGLK container\n";
  return c;
}

// mglk must not take a file of the resource directory into a file that is
// no container.
WrongInputCase zeros_for_mglk() {
  WrongInputCase c = not_a_container("NotContainer_MglkZeros", "mglk", "zeros.mglk", Bytes(64, 0));
  c.inputs["zeros/zeros_00.dat"] = kOrg;
  return c;
}

// ---- Special files

Bytes small_piece_content() { return bytes_of("TIM2 a small piece"); }
Bytes small_piece() { return slz_stream_of(1, small_piece_content()); }

// A setup that makes FIFOs at `paths` (and their directories).
std::function<std::vector<std::string>(const fs::path&)> fifos(std::vector<std::string> paths) {
  return [paths](const fs::path& root) {
    for (const std::string& p : paths) {
      fs::create_directories((root / p).parent_path());
      if (mkfifo((root / p).c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + p);
    }
    return paths;
  };
}

// A setup that makes links `from` -> `to`.
std::function<std::vector<std::string>(const fs::path&)> link_to(std::string from, std::string to) {
  return [from, to](const fs::path& root) {
    fs::create_directories((root / from).parent_path());
    fs::create_symlink(to, root / from);
    return std::vector<std::string>{from};
  };
}

const std::vector<std::string> kUnpack = {"unpack", "DATA.BIN", "DATA.TBL"};
const std::vector<std::string> kPack = {"pack", "DATA.BIN", "DATA.TBL"};
const char kAnalyzing[] = "\nAnalyzing files, please wait...\n";
const char kPleaseWait[] = "\nPlease wait...\n";

WrongInputCase special(const char* name, std::vector<std::string> args, Files inputs,
                       std::function<std::vector<std::string>(const fs::path&)> setup,
                       std::string out, Files outputs = {},
                       std::vector<std::string> empty_dirs = {}) {
  WrongInputCase c{name};
  c.args = std::move(args);
  c.inputs = std::move(inputs);
  c.setup = std::move(setup);
  c.out = std::move(out);
  c.outputs = std::move(outputs);
  c.empty_dirs = std::move(empty_dirs);
  c.posix_only = true;
  return c;
}

Files archive_files() { return {{"DATA.BIN", kTim2Archive.bin}, {"DATA.TBL", kTim2Archive.tbl}}; }

WrongInputCase slz_special(const char* name, std::vector<std::string> args, Files inputs,
                           std::function<std::vector<std::string>(const fs::path&)> setup,
                           std::string out) {
  WrongInputCase c =
      special(name, std::move(args), std::move(inputs), std::move(setup), std::move(out));
  c.program = Program::Slz;
  return c;
}

// ---- Sizes

// A type-3 stream of `groups` flag groups, each eight long runs of 274 bytes
// 0x41: 2192 decoded bytes from 25 stream bytes. The header claims `extra`
// bytes more than the tokens give.
Bytes runs_stream(size_t groups, uint32_t extra = 0) {
  Bytes body;
  body.reserve(groups * 25);
  for (size_t g = 0; g < groups; ++g) {
    body.push_back(0x00);
    for (int t = 0; t < 8; ++t) put_bytes(body, hex_bytes("FF 0F 41"));
  }
  return slz_raw_stream(3, static_cast<uint32_t>(body.size()),
                        static_cast<uint32_t>(groups * 2192 + extra), body);
}

WrongInputCase large_unmglk(const char* name, std::function<Files()> inputs, std::string out,
                            Files outputs, std::map<std::string, FilledFile> filled) {
  WrongInputCase c{name};
  c.args = {"unmglk", "x.mglk"};
  c.large_inputs = std::move(inputs);
  c.out = std::move(out);
  c.status = 0;
  c.outputs = std::move(outputs);
  c.filled_outputs = std::move(filled);
  return c;
}

// An archive of 40,000 entries (10 MB) as BIG.BIN and BIG.TBL. Entry 0 is
// a TIM2 image whose header, read as a TBL record, points at 0x324D4940
// ("TIM2") with a pad of 20, and whose total-size field, read as the next
// record, points back to 0x400: entry 0 of that "index" ends before it
// starts. Read whole, the 1.25 Mi rows of the BIN at 72 bytes each would
// take 90 MiB.
constexpr size_t kBigEntries = 40000;

FixtureArchive big_archive() {
  std::vector<FixtureEntry> entries;
  Bytes tim2 = bytes_of("TIM2");
  put_bytes(tim2, hex_bytes("04 00 01 00 00 04 00 00"));
  tim2.resize(256, 0x80);
  entries.push_back({tim2, {}});
  for (size_t i = 1; i < kBigEntries; ++i) {
    entries.push_back({pseudo_random_bytes(200 + i % 57, static_cast<uint32_t>(i)), {}});
  }
  return build_archive(entries);
}

Files swapped_pair() {
  const FixtureArchive a = big_archive();
  return {{"BIG.BIN", a.bin}, {"BIG.TBL", a.tbl}};
}

WrongInputCase index_row(const char* name, std::vector<std::string> args,
                         std::function<Files()> inputs, std::string out) {
  WrongInputCase c{name};
  c.args = std::move(args);
  c.large_inputs = std::move(inputs);
  c.out = std::move(out);
  return c;
}

// Small enough to list its output: 2,000 entries, all of them UNSORTED.
WrongInputCase right_pair_row() {
  WrongInputCase c{"Index_RightPairForComparison"};
  c.args = {"unpack", "BIG.BIN", "BIG.TBL"};
  std::vector<FixtureEntry> entries;
  c.out = "\nAnalyzing files, please wait...\n";
  for (size_t i = 0; i < 2000; ++i) {
    Bytes content = pseudo_random_bytes(200 + i % 57, static_cast<uint32_t>(i + 1));
    content[1] = 0;  // never "ELF" in bytes 1..3
    entries.push_back({content, 0});
    char name[64];
    std::snprintf(name, sizeof name, "BIG/UNSORTED/%05zu.bin", i);
    c.out += std::string("\n") + name;
    c.outputs[name] = content;
  }
  c.out += "\n";
  const FixtureArchive a = build_archive(entries);
  c.inputs = {{"BIG.BIN", a.bin}, {"BIG.TBL", a.tbl}};
  c.status = 0;
  return c;
}

// 256 MiB and a little more.
constexpr size_t kLargeGroups = 122500;
constexpr uint64_t kLargeSize = uint64_t{kLargeGroups} * 2192;

WrongInputCase slz_decode(const char* name, std::vector<std::string> args,
                          std::function<Files()> inputs, std::string out, int status, Files outputs,
                          std::map<std::string, FilledFile> filled = {}) {
  WrongInputCase c{name};
  c.program = Program::Slz;
  c.args = std::move(args);
  c.large_inputs = std::move(inputs);
  c.out = std::move(out);
  c.status = status;
  c.outputs = std::move(outputs);
  c.filled_outputs = std::move(filled);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Size, WrongInput,
    testing::Values(
        slz_decode("Slz_DecodeLargeInPieces", {"d", "s.slz", "out"},
                   [] {
                     return Files{{"s.slz", runs_stream(kLargeGroups)}};
                   },
                   "\nout\n", 0, {}, {{"out", {kLargeSize, 0x41}}}),
        slz_decode("Slz_DecodeInPlace", {"d", "s.slz", "s.slz"},
                   [] {
                     return Files{{"s.slz", slz_stream_of(3, kOrg)}};
                   },
                   "\ns.slz\n", 0, {{"s.slz", kOrg}}),
        // Found short only at its end, after pieces were written: the old
        // output stays and the temporary file goes.
        slz_decode("Slz_DamagedAtTheEndKeepsTheOldOutput", {"d", "s.slz", "out"},
                   [] {
                     return Files{{"s.slz", runs_stream(1000, 1)}, {"out", bytes_of("old")}};
                   },
                   "\nDamaged SLZ stream in s.slz\n", 1, {}),
        index_row("Index_SwappedBinAndTbl", {"unpack", "BIG.TBL", "BIG.BIN"}, swapped_pair,
                  "\nBIG.BIN cannot be the index of BIG.TBL: entry 0 ends before it starts\n"),
        index_row("Index_SwappedBinAndTblForPack", {"pack", "BIG.TBL", "BIG.BIN"}, swapped_pair,
                  "\nBIG.BIN cannot be the index of BIG.TBL: entry 0 ends before it starts\n"),
        // The right pair, for comparison: every entry is written.
        right_pair_row(),
        large_unmglk("Unmglk_LargeNestedPiece",
                     [] {
                       return Files{{"x.mglk", container_of(nested_pack_of(
                                                   {runs_stream(kLargeGroups), small_piece()}))}};
                     },
                     "\nx/x_00_00.dat\nx/x_00_01.tm2\n", {{"x/x_00_01.tm2", small_piece_content()}},
                     {{"x/x_00_00.dat", {kLargeSize, 0x41}}}),
        large_unmglk("Unmglk_LargeEntry",
                     [] {
                       return Files{{"x.mglk", container_of(runs_stream(kLargeGroups))}};
                     },
                     "\nx/x_00.dat\n", {}, {{"x/x_00.dat", {kLargeSize, 0x41}}})),
    [](const auto& info) { return std::string(info.param.name); });

// A setup that takes every permission from `path` (a file or a directory).
std::function<std::vector<std::string>(const fs::path&)> no_access(std::string path) {
  return [path](const fs::path& root) {
    fs::permissions(root / path, fs::perms::none);
    return std::vector<std::string>{};
  };
}

WrongInputCase unreadable(const char* name, std::vector<std::string> args, Files inputs,
                          std::string path, std::string out) {
  WrongInputCase c =
      special(name, std::move(args), std::move(inputs), no_access(std::move(path)), std::move(out));
  c.unprivileged = true;
  return c;
}

Files pack_with_replacement() {
  Files f = archive_files();
  f["DATA_FILES/00000.tm2"] = edited_tim2();
  return f;
}

Files mglk_with_replacement() { return {{"x.mglk", container_of(kOrg)}, {"x/x_00.org", kNewOrg}}; }

// A setup that leaves the directory `path` ("" for the run's own) readable
// but not writable.
std::function<std::vector<std::string>(const fs::path&)> read_only(std::string path) {
  return [path](const fs::path& root) {
    fs::permissions(root / path, fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    return std::vector<std::string>{};
  };
}

WrongInputCase unwritable(const char* name, Program program, std::vector<std::string> args,
                          Files inputs, std::vector<std::string> dirs, std::string folder,
                          std::string out) {
  WrongInputCase c = special(name, std::move(args), std::move(inputs), read_only(std::move(folder)),
                             std::move(out));
  c.program = program;
  c.dirs = std::move(dirs);
  c.unprivileged = true;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Unwritable, WrongInput,
    testing::Values(
        // Reported once, naming the directory, before any file is written.
        unwritable("Unwritable_UnpackBaseDirectory", Program::Slzpack, kUnpack, archive_files(), {},
                   "", std::string(kAnalyzing) + "\nCan't create directory DATA\n"),
        unwritable("Unwritable_UnpackCategoryDirectory", Program::Slzpack, kUnpack, archive_files(),
                   {"DATA/"}, "DATA",
                   std::string(kAnalyzing) + "\nCan't create directory DATA/TIM2\n"),
        unwritable("Unwritable_UnmglkDirectory", Program::Slzpack, {"unmglk", "x.mglk"},
                   {{"x.mglk", container_of(kOrg)}}, {}, "", "\nCan't create directory x\n"),
        unwritable("Unwritable_PackFolder", Program::Slzpack, kPack, archive_files(), {}, "",
                   std::string(kPleaseWait) + "\nCan't create files in directory .\n"),
        // Named by the file the user gave, not the temporary one beside it.
        unwritable("Unwritable_MglkFolder", Program::Slzpack, {"mglk", "x.mglk"},
                   mglk_with_replacement(), {}, "", "\nCan't open file x.mglk\n"),
        unwritable("Unwritable_SlzDecodeFolder", Program::Slz, {"d", "s.slz", "out"},
                   {{"s.slz", slz_stream_of(1, kOrg)}}, {}, "", "\nCan't open file out\n")),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Replacement, WrongInput,
    testing::Values(
        // A replacement that is there and cannot be read fails the run: no
        // new pair, the container as it was.
        unreadable("Unreadable_PackReplacement", kPack, pack_with_replacement(),
                   "DATA_FILES/00000.tm2",
                   std::string(kPleaseWait) + "\nCan't open file DATA_FILES/00000.tm2\n"),
        unreadable("Unreadable_PackReplacementDirectory", kPack, pack_with_replacement(),
                   "DATA_FILES", std::string(kPleaseWait) + "\nCan't read directory DATA_FILES\n"),
        unreadable("Unreadable_MglkReplacement", {"mglk", "x.mglk"}, mglk_with_replacement(),
                   "x/x_00.org", "\nCan't open file x/x_00.org\n"),
        unreadable("Unreadable_MglkResourceDirectory", {"mglk", "x.mglk"}, mglk_with_replacement(),
                   "x", "\nCan't read directory x\n"),
        special("Fifo_PackReplacement", kPack, archive_files(), fifos({"DATA_FILES/00000.tm2"}),
                std::string(kPleaseWait) + "\nDATA_FILES/00000.tm2 is not a regular file\n"),
        special("DeviceLink_PackReplacement", kPack, archive_files(),
                link_to("DATA_FILES/00000.tm2", "/dev/zero"),
                std::string(kPleaseWait) + "\nDATA_FILES/00000.tm2 is not a regular file\n"),
        special("Fifo_MglkReplacement", {"mglk", "x.mglk"}, {{"x.mglk", container_of(kOrg)}},
                fifos({"x/x_00.org"}), "\nx/x_00.org is not a regular file\n"),
        special("Fifo_MglkPieceReplacement", {"mglk", "x.mglk"},
                {{"x.mglk", container_of(nested_pack_of({small_piece()}))}},
                fifos({"x/x_00_00.tm2"}), "\nx/x_00_00.tm2 is not a regular file\n")),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Special, WrongInput,
    testing::Values(
        special("Fifo_UnpackBin", kUnpack, {{"DATA.TBL", kTim2Archive.tbl}}, fifos({"DATA.BIN"}),
                "\nDATA.BIN is not a regular file\n"),
        special("Fifo_UnpackTbl", kUnpack, {{"DATA.BIN", kTim2Archive.bin}}, fifos({"DATA.TBL"}),
                "\nDATA.TBL is not a regular file\n"),
        special("DeviceLink_UnpackBin", kUnpack, {{"DATA.TBL", kTim2Archive.tbl}},
                link_to("DATA.BIN", "/dev/zero"), "\nDATA.BIN is not a regular file\n"),
        special("Fifo_UnpackOutput", kUnpack, archive_files(), fifos({"DATA/TIM2/00000.tm2"}),
                std::string(kAnalyzing) +
                    "\nDATA/TIM2/00000.tm2\nDATA/TIM2/00000.tm2 is not a regular file\n"),
        special("Fifo_PackBin", kPack, {{"DATA.TBL", kTim2Archive.tbl}}, fifos({"DATA.BIN"}),
                "\nDATA.BIN is not a regular file\n"),
        special("Fifo_PackNewBin", kPack, archive_files(), fifos({"new_DATA.BIN"}),
                std::string(kPleaseWait) + "\nnew_DATA.BIN is not a regular file\n"),
        special("Fifo_PackNewTbl", kPack, archive_files(), fifos({"new_DATA.TBL"}),
                std::string(kPleaseWait) + "\nnew_DATA.TBL is not a regular file\n"),
        special("DeviceLink_PackNewBin", kPack, archive_files(),
                link_to("new_DATA.BIN", "/dev/null"),
                std::string(kPleaseWait) + "\nnew_DATA.BIN is not a regular file\n"),
        special("Fifo_UnmglkContainer", {"unmglk", "x.mglk"}, {}, fifos({"x.mglk"}),
                "\nx.mglk is not a regular file\n"),
        special("Fifo_UnmglkOutput", {"unmglk", "x.mglk"}, {{"x.mglk", container_of(kOrg)}},
                fifos({"x/x_00.org"}), "\nx/x_00.org\nx/x_00.org is not a regular file\n"),
        special("Fifo_MglkContainer", {"mglk", "x.mglk"}, {}, fifos({"x.mglk"}),
                "\nx.mglk is not a regular file\n"),
        // A FIFO of the old temporary name is someone else's: passed over,
        // never opened, and the rebuild goes on.
        [] {
          WrongInputCase c = special("Fifo_MglkTemporaryFile", {"mglk", "x.mglk"},
                                     {{"x.mglk", container_of(kOrg)}}, fifos({"$$$TEMP$$$"}), "\n");
          c.status = 0;
          return c;
        }(),
        slz_special("Fifo_SlzDecodeInput", {"d", "in.slz", "out"}, {}, fifos({"in.slz"}),
                    "\nin.slz is not a regular file\n"),
        slz_special("Fifo_SlzDecodeOutput", {"d", "in.slz", "out"},
                    {{"in.slz", slz_stream_of(1, kOrg)}}, fifos({"out"}),
                    "\nout is not a regular file\n"),
        slz_special("Fifo_SlzEncodeInput", {"c", "1", "in", "out.slz"}, {}, fifos({"in"}),
                    "\nin is not a regular file\n")),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Input, WrongInput,
    testing::Values(
        // ---- Base names: the extension is looked for in the file name only.
        base_name_unpack("BaseName_UnpackDotInDirectory", "v1.2/DATA", "v1.2/DATA.TBL",
                         "v1.2/DATA_"),
        base_name_unpack("BaseName_UnpackDotSlash", "./DATA", "DATA.TBL", "./DATA_"),
        base_name_unpack("BaseName_UnpackDotInDirectoryAndName", "v1.2/DATA.BIN", "v1.2/DATA.TBL",
                         "v1.2/DATA"),
        base_name_pack(), base_name_unmglk(), base_name_mglk(),

        // ---- Files that are no MGLK container
        not_a_container("NotContainer_UnmglkBin", "unmglk", "DATA.BIN", kTim2Archive.bin),
        not_a_container("NotContainer_UnmglkShorterThanTheMagic", "unmglk", "x.mglk",
                        bytes_of("MGL")),
        not_a_container("NotContainer_UnmglkEmpty", "unmglk", "x.mglk", {}),
        not_a_container("NotContainer_MglkBin", "mglk", "DATA.BIN", kTim2Archive.bin),
        zeros_for_mglk()),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
