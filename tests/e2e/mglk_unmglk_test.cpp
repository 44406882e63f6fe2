// unmglk: file names, contents and messages; and the containers that
// neither container mode accepts.
#include <gtest/gtest.h>

#include <tuple>

#include "common/bytes.h"
#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace fs = std::filesystem;

namespace {

// What a run leaves: the container plus one file per resource below `dir`.
std::map<std::string, Bytes> tree_with(const std::string& container_name, const Bytes& container,
                                       const std::string& prefix,
                                       const std::map<std::string, Bytes>& resources) {
  std::map<std::string, Bytes> tree = {{container_name, container}};
  for (const auto& [suffix, content] : resources) tree[prefix + suffix] = content;
  return tree;
}

TEST(MglkUnmglk, SampleContainer) {
  ScratchDir dir;
  const Bytes container = mglk_written_layout(sample_container_contents());
  dir.write("x.mglk", container);
  const RunResult r = dir.run({"unmglk", "x.mglk"});
  EXPECT_EQ(r.out,
            "\nx/x_00.tm2\nx/x_01.xgg\nx/x_02.rsce\nx/x_03.effe"
            "\nx/x_04_00.anp\nx/x_04_01.xgm\nx/x_04_02.org"
            "\nx/x_05.dat\nx/x_06.dat\nx/x_07.tmas\nx/x_08.xgs\nx/x_09.dat\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.tree(), tree_with("x.mglk", container, "x/x_", sample_container_resources()));
}

// The way the demo goes: the container that unpack extracts from the
// sample archive is one that unmglk takes further.
TEST(MglkUnmglk, ContainerEntryOfTheSampleArchive) {
  ScratchDir dir;
  const FixtureArchive archive = build_archive(sample_archive_entries());
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  ASSERT_EQ(dir.run({"unpack", "DATA.BIN", "DATA.TBL"}).status, 0);
  // The resources' names sort in the order of their entries.
  std::string out;
  std::map<std::string, Bytes> want;
  for (const auto& [suffix, content] : sample_container_resources()) {
    out += "\nDATA/MGLK/00002/00002_" + suffix;
    want["DATA/MGLK/00002/00002_" + suffix] = content;
  }
  const RunResult r = dir.run({"unmglk", "DATA/MGLK/00002.mglk"});
  EXPECT_EQ(r.out, out + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.tree("DATA/MGLK/00002"), want);
}

TEST(MglkUnmglk, ChainedEntriesAreNumberedFromZeroWithoutIndexedEntries) {
  ScratchDir dir;
  const Bytes tim = resource_with_magic("TIM2", 30, 1);
  const Bytes text = slz_sample_text(300, 2);
  MglkContents c;
  c.middle_block = bytes_of("BLOCK");
  c.chained = {tim, slz_stream_of(3, text)};
  dir.write("a.mglk", mglk_written_layout(c));
  const RunResult r = dir.run({"unmglk", "a.mglk"});
  EXPECT_EQ(r.out, "\na/a_00.tm2\na/a_01.dat\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("a/a_00.tm2"), tim);
  EXPECT_EQ(dir.read("a/a_01.dat"), text);
}

TEST(MglkUnmglk, ContainerInASubdirectory) {
  ScratchDir dir;
  MglkContents c;
  c.indexed = {bytes_of("plain entry"), slz_stream_of(0, bytes_of("EFFEstored"))};
  dir.write("sub/x.mglk", mglk_written_layout(c));
  const RunResult r = dir.run({"unmglk", "sub/x.mglk"});
  EXPECT_EQ(r.out, "\nsub/x/x_00.dat\nsub/x/x_01.effe\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("sub/x/x_00.dat"), bytes_of("plain entry"));
  EXPECT_EQ(dir.read("sub/x/x_01.effe"), bytes_of("EFFEstored"));
}

// The resource directory and names follow the container's base name: "_"
// after a name without extension, and after one of dots, so that the
// resources stay below the container's own directory, never in or above it.
struct ContainerNameCase {
  const char* name;
  std::string container;
  std::string resource;
};

void PrintTo(const ContainerNameCase& c, std::ostream* os) { *os << c.name; }

class MglkContainerName : public testing::TestWithParam<ContainerNameCase> {};

TEST_P(MglkContainerName, GivesTheResourceDirectory) {
  const ContainerNameCase& c = GetParam();
  ScratchDir dir;
  MglkContents contents;
  contents.indexed = {bytes_of("TMASxy")};
  dir.write(c.container, mglk_written_layout(contents));
  const RunResult r = dir.run({"unmglk", c.container});
  EXPECT_EQ(r.out, "\n" + c.resource + "\n");
  EXPECT_EQ(r.status, 0);
  std::map<std::string, Bytes> want = {{c.container, mglk_written_layout(contents)},
                                       {c.resource, bytes_of("TMASxy")}};
  EXPECT_EQ(dir.tree(), want);
}

INSTANTIATE_TEST_SUITE_P(MglkUnmglk, MglkContainerName,
                         testing::Values(ContainerNameCase{"WithoutExtension", "box",
                                                           "box_/box__00.tmas"},
                                         ContainerNameCase{"DotsOnly", "mods/v2/...mglk",
                                                           "mods/v2/...mglk_/...mglk__00.tmas"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A piece that is no SLZ stream is written as its stored bytes under "dat";
// one with the "SLZ" magic is decoded like any other.
TEST(MglkUnmglk, PiecesThatAreNoStreamsAndMagicPieces) {
  ScratchDir dir;
  const Bytes body_too_long = slz_raw_stream(1, 400, 900, bytes_of("ten bytes."));
  const Bytes tim = resource_with_magic("TIM2", 200, 3);
  const Bytes effe = resource_with_magic("EFFE", 20, 4);
  Bytes pack = nested_pack_of(
      {body_too_long, slz_stream_of(1, tim, true), bytes_of("XY"), slz_stream_of(0, effe)});
  // Piece 2's table length reaches past the pack: its bytes end there.
  pack[4 + 8 * 2 + 6] = 1;
  const size_t piece2_at = pack[4 + 8 * 2] | (pack[4 + 8 * 2 + 1] << 8);
  MglkContents c;
  c.indexed = {pack};
  dir.write("p.mglk", mglk_written_layout(c));
  const RunResult r = dir.run({"unmglk", "p.mglk"});
  EXPECT_EQ(r.out, "\np/p_00_00.dat\np/p_00_01.tm2\np/p_00_02.dat\np/p_00_03.effe\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("p/p_00_00.dat"), body_too_long);
  EXPECT_EQ(dir.read("p/p_00_01.tm2"), tim);
  EXPECT_EQ(dir.read("p/p_00_02.dat"),
            Bytes(pack.begin() + static_cast<std::ptrdiff_t>(piece2_at), pack.end()));
  EXPECT_EQ(dir.read("p/p_00_03.effe"), effe);
}

// Damaged streams are reported and left out; the rest is written and the
// run fails.
TEST(MglkUnmglk, DamagedStreamsAreReportedAndSkipped) {
  ScratchDir dir;
  // Fills its entry, but its tokens make 2 of the 100 bytes promised.
  const Bytes short_tokens = slz_raw_stream(1, 3, 100, hex_bytes("ff 41 42"));
  const Bytes good = slz_stream_of(1, bytes_of("TIM2 good piece"));
  MglkContents c;
  c.indexed = {short_tokens, bytes_of("TMAS after"), nested_pack_of({good, short_tokens, good})};
  dir.write("d.mglk", mglk_written_layout(c));
  const RunResult r = dir.run({"unmglk", "d.mglk"});
  EXPECT_EQ(r.out,
            "\nDamaged SLZ stream in entry 0 of d.mglk"
            "\nd/d_01.tmas"
            "\nd/d_02_00.tm2"
            "\nDamaged SLZ stream in piece 1 of entry 2 of d.mglk"
            "\nd/d_02_02.tm2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"d.mglk", "d/", "d/d_01.tmas", "d/d_02_00.tm2",
                                                     "d/d_02_02.tm2"}));
}

Bytes large_tmas_content() { return offset_marked_zeros(70u << 20, "TMAS"); }

Bytes large_plain_content() {
  Bytes plain = large_tmas_content();
  plain[0] = 'E';  // "EMAS": no magic, so "dat"
  return plain;
}

// Whole entries, stored or SLZ, larger than the memory bound: each goes to
// its file a piece at a time. The damaged one is sound for 3 MiB and short
// of its promise by one byte, which shows only once most of it is written.
TEST(MglkUnmglk, LargeEntriesAreWrittenInBoundedMemory) {
  ScratchDir dir;
  ASSERT_TRUE(in_child([&] {
    const Bytes large = large_tmas_content();
    Bytes damaged = slz_stream_of(3, Bytes(large.begin(), large.begin() + (3 << 20)));
    store_u32le(damaged.data() + 5, (3u << 20) + 1);
    MglkContents c;
    c.indexed = {slz_stream_of(1, large), damaged, large_plain_content(), bytes_of("TIM2 small")};
    dir.write("big.mglk", mglk_written_layout(c));
    return true;
  }));
  const RunResult r = dir.run({"unmglk", "big.mglk"});
  EXPECT_EQ(r.out,
            "\nbig/big_00.tmas\nDamaged SLZ stream in entry 1 of big.mglk"
            "\nbig/big_02.dat\nbig/big_03.tm2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"big.mglk", "big/", "big/big_00.tmas",
                                                     "big/big_02.dat", "big/big_03.tm2"}));
  EXPECT_TRUE(in_child([&] { return dir.read("big/big_00.tmas") == large_tmas_content(); }));
  EXPECT_TRUE(in_child([&] { return dir.read("big/big_02.dat") == large_plain_content(); }));
  if (!testing_windows_build()) {
    EXPECT_LT(r.peak_rss_kib, 64 * 1024);
  }
}

TEST(MglkUnmglk, DirectoryThatCannotBeCreated) {
  ScratchDir dir;
  dir.write("x.mglk", mglk_written_layout(sample_container_contents()));
  dir.write("x", bytes_of("a file where the directory should go"));
  const RunResult r = dir.run({"unmglk", "x.mglk"});
  EXPECT_EQ(r.out, "\nCan't create directory x\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("x"), bytes_of("a file where the directory should go"));
}

TEST(MglkUnmglk, FileThatCannotBeCreatedStopsTheRun) {
  ScratchDir dir;
  dir.write("x.mglk", mglk_written_layout(sample_container_contents()));
  std::filesystem::create_directories(dir / "x/x_01.xgg");
  const RunResult r = dir.run({"unmglk", "x.mglk"});
  EXPECT_EQ(r.out, "\nx/x_00.tm2\nx/x_01.xgg\nCan't open file x/x_01.xgg\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"x.mglk", "x/", "x/x_00.tm2", "x/x_01.xgg/"}));
}

// A second run never replaces a file: an equal one is left as it is, an
// edited one kept, and a resource whose number has a file under another
// extension is left out; the rest are extracted as usual.
TEST(MglkUnmglk, SecondRunKeepsEditsAndNeverMakesTwoFilesOfOneNumber) {
  ScratchDir dir;
  dir.write("x.mglk", mglk_written_layout(sample_container_contents()));
  const RunResult first = dir.run({"unmglk", "x.mglk"});
  ASSERT_EQ(first.status, 0);
  const RunResult again = dir.run({"unmglk", "x.mglk"});
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(again.status, 0);

  dir.write("x/x_02.rsce", bytes_of("edited"));
  dir.write("x/x_04_01.dat", bytes_of("a piece under another extension"));
  fs::remove(dir / "x/x_07.tmas");
  dir.write("x/x_07.dat", bytes_of("an entry under another extension"));
  std::map<std::string, Bytes> want = dir.tree();
  const RunResult r = dir.run({"unmglk", "x.mglk"});
  EXPECT_EQ(r.out,
            "\nx/x_00.tm2\nx/x_01.xgg"
            "\nKept x/x_02.rsce: it differs from what this run would write there; move it away "
            "to extract it again"
            "\nx/x_03.effe\nx/x_04_00.anp"
            "\nLeft out x/x_04_01.xgm: the earlier file x/x_04_01.dat has the same number; move it "
            "away to extract this one"
            "\nx/x_04_02.org\nx/x_05.dat\nx/x_06.dat"
            "\nLeft out x/x_07.tmas: the earlier file x/x_07.dat has the same number; move it "
            "away to extract this one"
            "\nx/x_08.xgs\nx/x_09.dat\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.tree(), want);
}

// Containers whose tables describe bytes that do not exist: both modes
// report them before writing anything.
struct DamagedCase {
  const char* name;
  Bytes container;
  std::string message;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class MglkDamagedContainerTest
    : public testing::TestWithParam<std::tuple<DamagedCase, const char*>> {};

TEST_P(MglkDamagedContainerTest, IsReportedAndNothingIsWritten) {
  const auto& [c, mode] = GetParam();
  ScratchDir dir;
  dir.write("x.mglk", c.container);
  const RunResult r = dir.run({mode, "x.mglk"});
  EXPECT_EQ(r.out, c.message + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.tree(), (std::map<std::string, Bytes>{{"x.mglk", c.container}}));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"x.mglk"});
}

Bytes grown(Bytes b, size_t size) {
  b.resize(size, 0x33);
  return b;
}

const Bytes kSample = mglk_written_layout(sample_container_contents());

INSTANTIATE_TEST_SUITE_P(
    Mglk, MglkDamagedContainerTest,
    testing::Combine(
        testing::Values(
            DamagedCase{"HeaderCut", bytes_of("MGLK short"),
                        "\nDamaged MGLK container x.mglk: its tables run past the end of the file"},
            DamagedCase{"ChainedTableCut", cut(mglk_tables({1, 2, 3, 4}), 50),
                        "\nDamaged MGLK container x.mglk: its tables run past the end of the file"},
            DamagedCase{"HugeIndexedCount", grown(mglk_tables({}, 0, 0, {}, 0x20000000u), 4096),
                        "\nDamaged MGLK container x.mglk: its tables run past the end of the file"},
            DamagedCase{"IndexedPastEnd", grown(mglk_tables({}, 16, 0, {{12, 4}, {16, 9}}), 64),
                        "\nDamaged MGLK container x.mglk: entry 1 runs past the end of the file"},
            DamagedCase{"BlockPastEnd", grown(mglk_tables({}, 4, 8, {}), 50),
                        "\nDamaged MGLK container x.mglk: the middle block runs past the end of "
                        "the file"},
            DamagedCase{"ChainedPastEnd", grown(mglk_tables({8, 8}, 4, 0, {}), 63),
                        "\nDamaged MGLK container x.mglk: entry 1 runs past the end of the file"},
            DamagedCase{"SampleCutShort", cut(kSample, kSample.size() - 3),
                        "\nDamaged MGLK container x.mglk: entry 9 runs past the end of the file"}),
        testing::Values("unmglk", "mglk")),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

TEST(MglkUnmglk, MissingContainer) {
  for (const char* mode : {"unmglk", "mglk"}) {
    ScratchDir dir;
    const RunResult r = dir.run({mode, "x.mglk"});
    EXPECT_EQ(r.out, "\nCan't open file x.mglk\n") << mode;
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_TRUE(dir.listing().empty()) << mode;
  }
}

}  // namespace
