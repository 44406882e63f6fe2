// Damaged and hostile inputs for all four modes, as one table. Every row
// checks that the run ends normally (no signal) with the exact stdout and
// status, that afterwards the directory holds exactly the inputs,
// byte-identical, and the outputs the row names (so nothing was written
// anywhere else), and that peak memory stays small.
//
// Rows the mode tests already cover are not repeated here:
//   - an entry cut short by the end of the BIN:
//     ArchiveUnpack.EntryPastTheEndOfTheBinIsReportedAndSkipped and
//     ArchivePackDamaged.EntryPastTheEnd; an index that cannot be the
//     BIN's (offsets that go back, swapped arguments): WrongInput;
//   - a TBL of one record: ArchiveUnpackNoEntries (8 and 15 bytes) and
//     ArchivePackShortTbl (OneRecord);
//   - MGLK tables, the middle block or entries past the end of the file,
//     and an indexed_count of 2^29: MglkDamagedContainerTest, both modes;
//   - a piece whose header promises a body longer than the pack:
//     MglkUnmglk/MglkRepack.PiecesThatAreNoStreamsAndMagicPieces;
//   - replacement names that are directories: ArchivePack.
//     FirstUsableNameInTheOrderWins, MglkRepack.WhichFilesAreLookedUp;
//   - outputs that exist as directories: ArchiveUnpack.
//     OutputThatCannotBeCreatedIsReportedAndTheRunGoesOn, ArchivePack.
//     NewBinThatCannotBeCreatedStopsTheRun and NewTblThatCannotBeCreated...,
//     MglkUnmglk.FileThatCannotBeCreatedStopsTheRun, MglkTempBlockedTest.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, Bytes>;

struct HostileCase {
  const char* name;
  std::vector<std::string> args;
  Files inputs;                   // written before the run; must stay byte-identical
  std::vector<std::string> dirs;  // directories made before the run ("x.mglk/")
  std::string out;                // exact stdout
  int status = 1;
  Files outputs;  // what the run writes; the rebuilt container replaces its input
  std::vector<std::string> empty_dirs;  // directories the run leaves empty ("DATA/TIM2/")
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

HostileCase row(const char* name, std::vector<std::string> args, Files inputs, std::string out,
                int status = 1, Files outputs = {}, std::vector<std::string> empty_dirs = {},
                std::vector<std::string> dirs = {}) {
  return {name,           std::move(args), std::move(inputs),  std::move(dirs),
          std::move(out), status,          std::move(outputs), std::move(empty_dirs)};
}

constexpr long kMemoryBoundKiB = 64 * 1024;

class HostileInput : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, FailsCleanlyAndTouchesNothingElse) {
  const HostileCase& c = GetParam();
  ScratchDir dir;
  for (const std::string& d : c.dirs) fs::create_directories(dir / d);
  for (const auto& [path, data] : c.inputs) dir.write(path, data);

  const RunResult r = dir.run(c.args);
  ASSERT_LT(r.status, 128) << "killed by signal " << r.status - 128;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);

  Files expected = c.inputs;
  for (const auto& [path, data] : c.outputs) expected[path] = data;
  const Files tree = dir.tree();
  std::vector<std::string> expected_names;
  std::vector<std::string> names;
  for (const auto& [path, data] : expected) expected_names.push_back(path);
  for (const auto& [path, data] : tree) names.push_back(path);
  EXPECT_EQ(names, expected_names);
  for (const auto& [path, data] : expected) {
    auto it = tree.find(path);
    if (it != tree.end()) {
      EXPECT_TRUE(it->second == data) << path << " holds other bytes";
    }
  }
  std::vector<std::string> all = expected_names;
  all.insert(all.end(), c.dirs.begin(), c.dirs.end());
  all.insert(all.end(), c.empty_dirs.begin(), c.empty_dirs.end());
  std::set<std::string> listing(expected_names.begin(), expected_names.end());
  for (const std::string& d : parents_of(all)) listing.insert(d);
  EXPECT_EQ(dir.listing(), std::vector<std::string>(listing.begin(), listing.end()));

  // Under Wine the loader's own memory is counted too.
  if (!testing_windows_build()) {
    EXPECT_LT(r.peak_rss_kib, kMemoryBoundKiB);
  }
}

// ---- Archives

const char kAnalyzing[] = "\nAnalyzing files, please wait...\n";
const char kPleaseWait[] = "\nPlease wait...\n";

const Bytes kTim2 = content_for_category("TIM2");  // 64 bytes
const Bytes kElf = content_for_category("ELF");    // 64 bytes

Files pair_of(const Bytes& bin, const Bytes& tbl) { return {{"DATA.BIN", bin}, {"DATA.TBL", tbl}}; }
Files pair_of(const FixtureArchive& a) { return pair_of(a.bin, a.tbl); }

const std::vector<std::string> kUnpack = {"unpack", "DATA.BIN", "DATA.TBL"};
const std::vector<std::string> kPack = {"pack", "DATA.BIN", "DATA.TBL"};

// Entry 0 starts at 4 GiB - 256 and entry 1 at 0: in 32-bit arithmetic
// entry 0 would be 256 bytes long and lie far past the end of the BIN.
const Bytes kFarDecreasingTbl = tbl_bytes({{0xFFFFFF00, 0}, {0, 0}, {64, 0}});

// One entry of 4 GiB - 64 bytes in a BIN of 64.
const Bytes kFourGiBEntryTbl = tbl_bytes({{0, 0}, {0xFFFFFFC0, 0}});

// A BIN of 10 bytes under an index whose first entry holds 64.
const FixtureArchive kTim2Archive = build_archive({{kTim2, {}}});
const FixtureArchive kTim2ElfArchive = build_archive({{kTim2, {}}, {kElf, {}}});
const Bytes kShortBin = bytes_of("TIM2 short");

// A 100-byte BIN holding one stream that fills it and claims 4 GiB - 1
// decoded bytes: 86 bytes of well-formed tokens (79 literals, then a match).
Bytes four_gib_claim(uint8_t type) {
  Bytes body = literal_stream(1, resource_with_magic("TIM2", 79, 1));
  body.erase(body.begin(), body.begin() + kSlzHeaderSize);
  put_bytes(body, hex_bytes("00 04"));  // flag bit 7 of the last group is clear
  return slz_raw_stream(type, static_cast<uint32_t>(body.size()), 0xFFFFFFFF, body);
}
// Offset 0 with 28 pad bytes, terminator at 128: the entry is 100 bytes.
const Bytes kHundredByteTbl = tbl_bytes({{28, 0xFFFFFFFF}, {128, 0}});

// Streams whose body ends inside a token: after a flag byte, between the
// two bytes of a match, before the value byte of a long run.
Bytes cut_stream(uint8_t type, const char* tail) {
  Bytes body = hex_bytes("FF");
  put_text(body, "TIM2data");
  put_bytes(body, hex_bytes(tail));
  return slz_raw_stream(type, static_cast<uint32_t>(body.size()), 40, body);
}

HostileCase cut_stream_case(const char* name, uint8_t type, const char* tail) {
  return row(name, kUnpack, pair_of(build_archive({{cut_stream(type, tail), {}}, {kElf, {}}})),
             std::string(kAnalyzing) +
                 "\nDATA/TIM2/00000.tm2\nDamaged SLZ stream in entry 0 of DATA.BIN"
                 "\nDATA/ELF/00001.irx\n",
             1, {{"DATA/ELF/00001.irx", kElf}}, {"DATA/TIM2/"});
}

Bytes zero_padded(Bytes b, size_t size) {
  b.resize(size, 0);
  return b;
}

const FixtureArchive kSampleArchive = build_archive(sample_archive_entries());

// ---- Containers

const std::vector<std::string> kUnmglk = {"unmglk", "x.mglk"};
const std::vector<std::string> kMglk = {"mglk", "x.mglk"};

Bytes grown(Bytes b, size_t size) {
  b.resize(size, 0x33);
  return b;
}

std::string damaged_container(const char* what) {
  return std::string("\nDamaged MGLK container x.mglk: ") + what + "\n";
}

// Header and tables that describe bytes the file does not hold; in 32-bit
// arithmetic each would seem to fit.
const Bytes kIndexOffsetWraps = grown(mglk_tables({}, 0, 0, {{0xFFFFFFF0, 0x20}}), 64);
const Bytes kBlockOffsetWraps = grown(mglk_tables({}, 0xFFFFFFFC, 8), 64);
const Bytes kIndexedCountAllOnes = grown(mglk_tables({}, 0, 0, {}, 0xFFFFFFFF), 4096);
Bytes chained_count_65535() {
  Bytes b = grown(mglk_tables({}), 1000);
  b[14] = 0xFF;
  b[15] = 0xFF;
  return b;
}

const Bytes kPieceContent = resource_with_magic("TIM2", 100, 7);
const Bytes kPiece = slz_stream_of(1, kPieceContent);

// A nested pack of two pieces: the given first pair, then the real piece
// right behind the table, which makes the pack's length.
Bytes pack_with_first_pair(uint32_t offset, uint32_t length) {
  Bytes pack;
  put_u32(pack, 2);
  put_u32(pack, offset);
  put_u32(pack, length);
  put_u32(pack, 20);
  put_u32(pack, static_cast<uint32_t>(kPiece.size()));
  put_bytes(pack, kPiece);
  pack.resize((pack.size() + 3) / 4 * 4, 0);
  return pack;
}

Bytes container_of_pieces(const std::vector<Bytes>& pieces) {
  return container_of(nested_pack_of(pieces));
}

const Bytes kOverlapping =
    container_of(pack_with_first_pair(20, static_cast<uint32_t>(kPiece.size())));
const Bytes kOutside = container_of(pack_with_first_pair(0x7FFFFFF0, 16));
const Bytes kPastThePack = container_of(pack_with_first_pair(20, 0xFFFFFF00));
// What the piece reaching past the pack holds when its range is cut at the
// end of the pack: the real piece and its fill.
Bytes rest_of_pack() {
  const Bytes pack = pack_with_first_pair(20, 0xFFFFFF00);
  return Bytes(pack.begin() + 20, pack.end());
}

const MglkContents kSampleContainer = sample_container_contents();
const Bytes kSampleContainerFile = mglk_written_layout(kSampleContainer);

// The sample container with piece 0 of entry 4 (type 1) replaced by `content`.
Bytes sample_with_piece0(const Bytes& content) {
  MglkContents c = kSampleContainer;
  std::vector<Bytes> pieces = nested_pack_pieces(c.indexed[4]).value();
  pieces[0] = slz_stream_of(1, content);
  c.indexed[4] = nested_pack_of(pieces);
  return mglk_written_layout(c);
}
const Bytes kNewAnp = resource_with_magic("anp3", 50, 8);

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileInput,
    testing::Values(
        // ---- unpack and pack
        row("Unpack_DecreasingOffsetsFarApart", kUnpack, pair_of(kTim2, kFarDecreasingTbl),
            "\nDATA.TBL cannot be the index of DATA.BIN: entry 0 ends before it starts\n"),
        row("Pack_DecreasingOffsetsFarApart", kPack, pair_of(kTim2, kFarDecreasingTbl),
            "\nDATA.TBL cannot be the index of DATA.BIN: entry 0 ends before it starts\n"),
        row("Unpack_FourGiBEntryInASmallBin", kUnpack, pair_of(kTim2, kFourGiBEntryTbl),
            std::string(kAnalyzing) + "\nEntry 0 reaches past the end of DATA.BIN\n"),
        row("Pack_FourGiBEntryInASmallBin", kPack, pair_of(kTim2, kFourGiBEntryTbl),
            std::string(kPleaseWait) + "\nEntry 0 reaches past the end of DATA.BIN\n"),
        row("Unpack_BinShorterThanItsFirstEntry", kUnpack, pair_of(kShortBin, kTim2Archive.tbl),
            std::string(kAnalyzing) + "\nEntry 0 reaches past the end of DATA.BIN\n"),
        row("Pack_BinShorterThanItsFirstEntry", kPack, pair_of(kShortBin, kTim2Archive.tbl),
            std::string(kPleaseWait) + "\nEntry 0 reaches past the end of DATA.BIN\n"),
        row("Unpack_EmptyBin", kUnpack, pair_of({}, kSampleArchive.tbl),
            "\nDATA.TBL cannot be the index of DATA.BIN: its first entry starts past the end of "
            "the BIN\n"),
        row("Unpack_FourGiBClaimType1", kUnpack, pair_of(four_gib_claim(1), kHundredByteTbl),
            std::string(kAnalyzing) +
                "\nDATA/TIM2/00000.tm2\nDamaged SLZ stream in entry 0 of DATA.BIN\n",
            1, {}, {"DATA/TIM2/"}),
        row("Unpack_FourGiBClaimType3", kUnpack, pair_of(four_gib_claim(3), kHundredByteTbl),
            std::string(kAnalyzing) +
                "\nDATA/TIM2/00000.tm2\nDamaged SLZ stream in entry 0 of DATA.BIN\n",
            1, {}, {"DATA/TIM2/"}),
        // pack does not decode an entry it carries over.
        row("Pack_FourGiBClaim", kPack, pair_of(four_gib_claim(3), kHundredByteTbl),
            std::string(kPleaseWait) + "\n", 0,
            {{"new_DATA.BIN", zero_padded(four_gib_claim(3), 128)},
             {"new_DATA.TBL", kHundredByteTbl}}),
        cut_stream_case("Unpack_CutAfterAFlagByte", 1, "FF"),
        cut_stream_case("Unpack_CutInsideAMatch", 1, "00 41"),
        cut_stream_case("Unpack_CutInsideALongRun", 3, "00 05 0F"),
        // No replacement can be opened below a file: the pair is carried over.
        row("Pack_ReplacementDirectoryIsAFile", kPack,
            {{"DATA.BIN", kSampleArchive.bin},
             {"DATA.TBL", kSampleArchive.tbl},
             {"DATA_FILES", bytes_of("not a directory")}},
            std::string(kPleaseWait) +
                "\n- DATA_FILES: not a folder; pack will take no file\nDATA_FILES: passed over 1\n",
            0, {{"new_DATA.BIN", kSampleArchive.bin}, {"new_DATA.TBL", kSampleArchive.tbl}}),
        row("Unpack_BaseDirectoryIsAFile", kUnpack,
            {{"DATA.BIN", kTim2ElfArchive.bin},
             {"DATA.TBL", kTim2ElfArchive.tbl},
             {"DATA", bytes_of("not a directory")}},
            std::string(kAnalyzing) + "\nCan't create directory DATA\n"),

        // ---- unmglk and mglk
        row("Unmglk_IndexOffsetWrapsAround", kUnmglk, {{"x.mglk", kIndexOffsetWraps}},
            damaged_container("entry 0 runs past the end of the file")),
        row("Mglk_IndexOffsetWrapsAround", kMglk, {{"x.mglk", kIndexOffsetWraps}},
            damaged_container("entry 0 runs past the end of the file")),
        row("Unmglk_BlockOffsetWrapsAround", kUnmglk, {{"x.mglk", kBlockOffsetWraps}},
            damaged_container("the middle block runs past the end of the file")),
        row("Mglk_BlockOffsetWrapsAround", kMglk, {{"x.mglk", kBlockOffsetWraps}},
            damaged_container("the middle block runs past the end of the file")),
        row("Unmglk_IndexedCountAllOnes", kUnmglk, {{"x.mglk", kIndexedCountAllOnes}},
            damaged_container("its tables run past the end of the file")),
        row("Mglk_IndexedCountAllOnes", kMglk, {{"x.mglk", kIndexedCountAllOnes}},
            damaged_container("its tables run past the end of the file")),
        row("Unmglk_ChainedCount65535", kUnmglk, {{"x.mglk", chained_count_65535()}},
            damaged_container("its tables run past the end of the file")),
        row("Mglk_ChainedCount65535", kMglk, {{"x.mglk", chained_count_65535()}},
            damaged_container("its tables run past the end of the file")),
        row("Unmglk_FourGiBClaim", kUnmglk, {{"x.mglk", container_of(four_gib_claim(3))}},
            "\nDamaged SLZ stream in entry 0 of x.mglk\n", 1, {}, {"x/"}),
        row("Unmglk_FourGiBClaimInAPiece", kUnmglk,
            {{"x.mglk", container_of_pieces({kPiece, four_gib_claim(1)})}},
            "\nx/x_00_00.tm2\nDamaged SLZ stream in piece 1 of entry 0 of x.mglk\n", 1,
            {{"x/x_00_00.tm2", kPieceContent}}),
        row("Unmglk_CutInsideAMatch", kUnmglk, {{"x.mglk", container_of(cut_stream(1, "00 41"))}},
            "\nDamaged SLZ stream in entry 0 of x.mglk\n", 1, {}, {"x/"}),
        row("Unmglk_PieceCutInsideALongRun", kUnmglk,
            {{"x.mglk", container_of_pieces({cut_stream(3, "00 05 0F"), kPiece})}},
            "\nDamaged SLZ stream in piece 0 of entry 0 of x.mglk\nx/x_00_01.tm2\n", 1,
            {{"x/x_00_01.tm2", kPieceContent}}),
        // Both pairs name the same piece.
        row("Unmglk_PiecesOverlap", kUnmglk, {{"x.mglk", kOverlapping}},
            "\nx/x_00_00.tm2\nx/x_00_01.tm2\n", 0,
            {{"x/x_00_00.tm2", kPieceContent}, {"x/x_00_01.tm2", kPieceContent}}),
        row("Mglk_PiecesOverlap", kMglk, {{"x.mglk", kOverlapping}}, "\n", 0,
            {{"x.mglk", container_of_pieces({kPiece, kPiece})}}),
        // The first pair points 2 GiB past the pack: nothing of it is there.
        row("Unmglk_PieceOutsideThePack", kUnmglk, {{"x.mglk", kOutside}},
            "\nx/x_00_00.dat\nx/x_00_01.tm2\n", 0,
            {{"x/x_00_00.dat", {}}, {"x/x_00_01.tm2", kPieceContent}}),
        row("Mglk_PieceOutsideThePack", kMglk, {{"x.mglk", kOutside}}, "\n", 0,
            {{"x.mglk", container_of_pieces({{}, kPiece})}}),
        // The first pair starts at the real piece and claims 4 GiB.
        row("Unmglk_PieceReachingPastThePack", kUnmglk, {{"x.mglk", kPastThePack}},
            "\nx/x_00_00.tm2\nx/x_00_01.tm2\n", 0,
            {{"x/x_00_00.tm2", kPieceContent}, {"x/x_00_01.tm2", kPieceContent}}),
        row("Mglk_PieceReachingPastThePack", kMglk, {{"x.mglk", kPastThePack}}, "\n", 0,
            {{"x.mglk", container_of_pieces({rest_of_pack(), kPiece})}}),
        // The first name of the lookup is a directory: the next one is used.
        row("Mglk_PieceReplacementIsADirectory", kMglk,
            {{"x.mglk", kSampleContainerFile}, {"x/x_04_00.anp", kNewAnp}},
            "\n+ x/x_04_00.anp\n- x/x_04_00.rsce: a folder; mglk takes only the files directly in x"
            "\nx: passed over 1\n",
            0, {{"x.mglk", sample_with_piece0(kNewAnp)}}, {}, {"x/x_04_00.rsce/"}),
        row("Unmglk_ContainerIsADirectory", kUnmglk, {}, "\nCan't open file x.mglk\n", 1, {}, {},
            {"x.mglk/"}),
        row("Mglk_ContainerIsADirectory", kMglk, {}, "\nCan't open file x.mglk\n", 1, {}, {},
            {"x.mglk/"})),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
