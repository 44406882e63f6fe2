// mglk: rebuilding a container in place from its resource files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "e2e/support.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace fs = std::filesystem;

namespace {

const MglkContents kSample = sample_container_contents();
const Bytes kSampleFile = mglk_written_layout(kSample);

TEST(MglkRepack, WithoutReplacementsWrittenLayoutIsKept) {
  ScratchDir dir;
  dir.write("x.mglk", kSampleFile);
  const RunResult r = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.tree(), (std::map<std::string, Bytes>{{"x.mglk", kSampleFile}}));
}

// Every file unmglk wrote is taken back and encoded the way its entry was:
// the same container comes out.
TEST(MglkRepack, UnmglkThenMglkGivesTheSameContainer) {
  ScratchDir dir;
  dir.write("x.mglk", kSampleFile);
  ASSERT_EQ(dir.run({"unmglk", "x.mglk"}).status, 0);
  const RunResult r = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(r.out,
            "\n+ x/x_00.tm2\n+ x/x_01.xgg\n+ x/x_02.rsce\n+ x/x_03.effe"
            "\n+ x/x_04_00.anp\n+ x/x_04_01.xgm\n+ x/x_04_02.org"
            "\n+ x/x_05.dat\n+ x/x_06.dat\n+ x/x_07.tmas\n+ x/x_08.xgs\n+ x/x_09.dat\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("x.mglk"), kSampleFile);
  EXPECT_FALSE(holds_temporary_files(dir.path()));
}

// One replacement file and what the container's entries should then be.
struct ReplaceCase {
  const char* name;
  std::string file;  // below x/
  Bytes content;
  std::function<void(MglkContents&, const Bytes&)> apply;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

void set_piece(MglkContents& c, size_t entry, size_t piece, const Bytes& stored) {
  std::vector<Bytes> pieces = nested_pack_pieces(c.indexed[entry]).value();
  pieces[piece] = stored;
  c.indexed[entry] = nested_pack_of(pieces);
}

class MglkReplaceTest : public testing::TestWithParam<ReplaceCase> {};

// The whole rebuilt file is compared with one built from the expected
// entries, so every table, every later position and the middle block's
// offset are checked; unmglk then gives the replacement back.
TEST_P(MglkReplaceTest, ShiftsEverythingBehindIt) {
  const ReplaceCase& c = GetParam();
  ScratchDir dir;
  dir.write("x.mglk", kSampleFile);
  dir.write("x/" + c.file, c.content);
  const RunResult r = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(r.out, "\n+ x/" + c.file + "\n");
  EXPECT_EQ(r.status, 0);

  MglkContents want = kSample;
  c.apply(want, c.content);
  const Bytes rebuilt = dir.read("x.mglk");
  EXPECT_EQ(to_hex(rebuilt), to_hex(mglk_written_layout(want)));
  EXPECT_FALSE(holds_temporary_files(dir.path()));

  // Extraction names the file by its content, so only the number is fixed.
  fs::remove_all(dir / "x");
  ASSERT_EQ(dir.run({"unmglk", "x.mglk"}).status, 0);
  const std::string stem = "x/" + c.file.substr(0, c.file.find('.') + 1);
  const std::map<std::string, Bytes> tree = dir.tree();
  const auto extracted = tree.lower_bound(stem);
  ASSERT_TRUE(extracted != tree.end() && extracted->first.rfind(stem, 0) == 0) << stem;
  EXPECT_EQ(extracted->second, c.content);
}

const Bytes kLongText = resource_with_magic("TOD1RSCE", 2500, 21);

INSTANTIATE_TEST_SUITE_P(
    Mglk, MglkReplaceTest,
    testing::Values(
        ReplaceCase{"PlainLonger", "x_00.tm2", resource_with_magic("TIM2", 301, 20),
                    [](MglkContents& c, const Bytes& f) { c.indexed[0] = f; }},
        ReplaceCase{"PlainShorter", "x_00.tm2", bytes_of("TIM2"),
                    [](MglkContents& c, const Bytes& f) { c.indexed[0] = f; }},
        ReplaceCase{"StoredStream", "x_01.xgg", resource_with_magic("XGG", 77, 22),
                    [](MglkContents& c, const Bytes& f) { c.indexed[1] = slz_stream_of(0, f); }},
        ReplaceCase{"TypeOne", "x_02.rsce", kLongText,
                    [](MglkContents& c, const Bytes& f) { c.indexed[2] = slz_stream_of(1, f); }},
        ReplaceCase{"TypeThree", "x_03.effe", slz_sample_runs(3000, 23),
                    [](MglkContents& c, const Bytes& f) { c.indexed[3] = slz_stream_of(3, f); }},
        ReplaceCase{"EmptyToContent", "x_05.dat", bytes_of("no longer empty"),
                    [](MglkContents& c, const Bytes& f) { c.indexed[5] = f; }},
        ReplaceCase{
            "PieceTypeOne", "x_04_00.anp", kLongText,
            [](MglkContents& c, const Bytes& f) { set_piece(c, 4, 0, slz_stream_of(1, f)); }},
        ReplaceCase{
            "PieceStored", "x_04_01.xgm", bytes_of("0123456789"),
            [](MglkContents& c, const Bytes& f) { set_piece(c, 4, 1, slz_stream_of(0, f)); }},
        ReplaceCase{
            "PieceTypeThree", "x_04_02.org", slz_sample_runs(50, 24),
            [](MglkContents& c, const Bytes& f) { set_piece(c, 4, 2, slz_stream_of(3, f)); }},
        ReplaceCase{"ChainedPlain", "x_07.tmas", resource_with_magic("TMAS", 9, 25),
                    [](MglkContents& c, const Bytes& f) { c.chained[0] = f; }},
        ReplaceCase{"ChainedTypeOne", "x_08.xgs", kLongText,
                    [](MglkContents& c, const Bytes& f) { c.chained[1] = slz_stream_of(1, f); }},
        ReplaceCase{"LastChained", "x_09.dat", bytes_of("a longer last chained entry"),
                    [](MglkContents& c, const Bytes& f) { c.chained[2] = f; }}),
    [](const auto& info) { return std::string(info.param.name); });

uint32_t word_at(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Entry 1 of the sample is a stored stream of 42 bytes (44 with its fill);
// 10 new bytes make it 19 plus 1 zero byte, 24 fewer.
TEST(MglkRepack, TenBytesForAStoredStream) {
  ScratchDir dir;
  dir.write("x.mglk", kSampleFile);
  dir.write("x/x_01.dat", bytes_of("0123456789"));
  const RunResult r = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(r.out, "\n+ x/x_01.dat\n");
  EXPECT_EQ(r.status, 0);

  const Bytes rebuilt = dir.read("x.mglk");
  const MglkTableValues old_tables = mglk_read_tables(kSampleFile).value();
  const MglkTableValues tables = mglk_read_tables(rebuilt).value();
  ASSERT_EQ(old_tables.index_pairs[1].second, 42u);
  EXPECT_EQ(tables.index_pairs[1].first, old_tables.index_pairs[1].first);
  EXPECT_EQ(tables.index_pairs[1].second, 19u);
  for (size_t i = 2; i < tables.index_pairs.size(); ++i) {
    EXPECT_EQ(tables.index_pairs[i].first, old_tables.index_pairs[i].first - 24) << i;
    EXPECT_EQ(tables.index_pairs[i].second, old_tables.index_pairs[i].second) << i;
  }
  EXPECT_EQ(tables.block_offset, old_tables.block_offset - 24);
  EXPECT_EQ(tables.block_length, old_tables.block_length);
  EXPECT_EQ(tables.chained_lengths, old_tables.chained_lengths);
  EXPECT_EQ(rebuilt.size(), kSampleFile.size() - 24);

  const size_t at = 40 + 4 * 3 + tables.index_pairs[1].first;
  Bytes entry(rebuilt.begin() + static_cast<std::ptrdiff_t>(at),
              rebuilt.begin() + static_cast<std::ptrdiff_t>(at + 20));
  EXPECT_EQ(to_hex(entry), "00 0a 00 00 00 0a 00 00 00 30 31 32 33 34 35 36 37 38 39 00");
  // Everything but the patched tables is carried over.
  EXPECT_TRUE(std::equal(rebuilt.begin(), rebuilt.begin() + 32, kSampleFile.begin()));
  EXPECT_EQ(word_at(rebuilt, 52), word_at(kSampleFile, 52));  // indexed_count
}

TEST(MglkRepack, SeveralReplacementsInEntryOrder) {
  ScratchDir dir;
  dir.write("x.mglk", kSampleFile);
  const Bytes tim = resource_with_magic("TIM2", 10, 30);
  const Bytes runs = slz_sample_runs(700, 31);
  dir.write("x/x_08.xgs", kLongText);
  dir.write("x/x_04_02.org", runs);
  dir.write("x/x_00.tm2", tim);
  const RunResult r = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(r.out, "\n+ x/x_00.tm2\n+ x/x_04_02.org\n+ x/x_08.xgs\n");
  EXPECT_EQ(r.status, 0);
  MglkContents want = kSample;
  want.indexed[0] = tim;
  set_piece(want, 4, 2, slz_stream_of(3, runs));
  want.chained[1] = slz_stream_of(1, kLongText);
  EXPECT_EQ(to_hex(dir.read("x.mglk")), to_hex(mglk_written_layout(want)));
}

// Only the ten extensions, the entry's own numbers and a nested entry's piece
// names are looked up; directories are passed over.
TEST(MglkRepack, WhichFilesAreLookedUp) {
  ScratchDir dir;
  dir.write("x.mglk", kSampleFile);
  fs::create_directories(dir / "x/x_00.rsce");
  dir.write("x/x_00.dat", bytes_of("TIM2 from dat"));
  dir.write("x/x_06.rsce", bytes_of("rsce"));
  dir.write("x/x_04.dat", bytes_of("whole-entry name of a nested entry"));
  dir.write("x/x_04_03.dat", bytes_of("no such piece"));
  dir.write("x/x_10.dat", bytes_of("no such entry"));
  dir.write("x/x_02.txt", bytes_of("no such extension"));
  dir.write("x/x_2.dat", bytes_of("one digit"));
  const RunResult r = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(r.out,
            "\n+ x/x_00.dat\n+ x/x_06.rsce"
            "\n- x/x_00.rsce: a folder; mglk takes only the files directly in x"
            "\n- x/x_02.txt: not named as x_NN or x_NN_KK with a known extension"
            "\n- x/x_04.dat: entry 4 is a nested pack; mglk takes only its piece files"
            "\n- x/x_04_03.dat: piece past the last of entry 4 (it has 3 pieces)"
            "\n- x/x_10.dat: number past the last entry (the container has 10 entries)"
            "\n- x/x_2.dat: mglk looks for x_02.dat (two digits at least)"
            "\nx: passed over 6\n");
  EXPECT_EQ(r.status, 0);
  MglkContents want = kSample;
  want.indexed[0] = bytes_of("TIM2 from dat");
  want.indexed[6] = bytes_of("rsce");
  EXPECT_EQ(to_hex(dir.read("x.mglk")), to_hex(mglk_written_layout(want)));
}

TEST(MglkRepack, ContainerInASubdirectory) {
  ScratchDir dir;
  dir.write("sub/x.mglk", kSampleFile);
  ASSERT_EQ(dir.run({"unmglk", "sub/x.mglk"}).status, 0);
  EXPECT_TRUE(dir.exists("sub/x/x_00.tm2"));
  const Bytes tim = resource_with_magic("TIM2", 90, 40);
  dir.write("sub/x/x_00.tm2", tim);
  for (const auto& [suffix, content] : sample_container_resources()) {
    if (suffix != "00.tm2") fs::remove(dir / ("sub/x/x_" + suffix));
  }
  const RunResult r = dir.run({"mglk", "sub/x.mglk"});
  EXPECT_EQ(r.out, "\n+ sub/x/x_00.tm2\n");
  EXPECT_EQ(r.status, 0);
  MglkContents want = kSample;
  want.indexed[0] = tim;
  EXPECT_EQ(to_hex(dir.read("sub/x.mglk")), to_hex(mglk_written_layout(want)));
  EXPECT_EQ(dir.listing(),
            (std::vector<std::string>{"sub/", "sub/x.mglk", "sub/x/", "sub/x/x_00.tm2"}));
}

// Gaps, junk between entries and entries out of order come out in the
// written layout with the same content; the bytes in front of indexed entry
// 0 are carried over as they are.
TEST(MglkRepack, OtherLayoutsAreNormalised) {
  ScratchDir dir;
  const Bytes a = bytes_of("TIM2 first entry");
  const Bytes b = slz_stream_of(1, kLongText);
  const Bytes c = bytes_of("third");
  const Bytes block = bytes_of("the block...");
  const Bytes d = bytes_of("chained!!");
  // Nc = 1: index_base 44; three pairs: the tables end at 72. Entry 0 at 80
  // leaves 8 bytes of junk in front of it; entry 2 lies before entry 1, and
  // 5 bytes of junk lie in front of the block.
  const uint32_t b_at = 164;
  const uint32_t block_at = static_cast<uint32_t>(b_at + b.size() + 5);
  Bytes old = mglk_tables({static_cast<uint32_t>(d.size())}, block_at - 44,
                          static_cast<uint32_t>(block.size()),
                          {{80 - 44, static_cast<uint32_t>(a.size())},
                           {b_at - 44, static_cast<uint32_t>(b.size())},
                           {104 - 44, static_cast<uint32_t>(c.size())}});
  ASSERT_EQ(old.size(), 72u);
  place_at(old, 72, bytes_of("JUNKJUNK"));
  place_at(old, 80, a);
  place_at(old, 104, c);
  place_at(old, b_at, b);
  place_at(old, block_at - 5, bytes_of("junk!"));
  place_at(old, block_at, block);
  place_at(old, block_at + block.size(), d);
  old.resize(old.size() + 7, 0xEE);
  const MglkContents contents = mglk_read_contents(old).value();
  ASSERT_EQ(contents.indexed, (std::vector<Bytes>{a, b, c}));
  ASSERT_EQ(contents.middle_block, block);
  ASSERT_EQ(contents.chained, std::vector<Bytes>{d});

  dir.write("x.mglk", old);
  const RunResult r = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.status, 0);
  const Bytes rebuilt = dir.read("x.mglk");
  const std::optional<MglkContents> got = mglk_read_contents(rebuilt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->indexed, contents.indexed);
  EXPECT_EQ(got->middle_block, contents.middle_block);
  EXPECT_EQ(got->chained, contents.chained);
  // Header and junk kept; entries then back to back in the written layout.
  EXPECT_EQ(Bytes(rebuilt.begin() + 72, rebuilt.begin() + 80), bytes_of("JUNKJUNK"));
  const MglkTableValues t = mglk_read_tables(rebuilt).value();
  EXPECT_EQ(t.index_pairs[0], std::make_pair(36u, static_cast<uint32_t>(a.size())));
  EXPECT_EQ(t.index_pairs[1].first, 36 + 16);
  EXPECT_EQ(t.index_pairs[2].first, 36 + 16 + (b.size() + 3) / 4 * 4);
  EXPECT_EQ(t.block_offset, t.index_pairs[2].first + 8);
  EXPECT_EQ(rebuilt.size(), 44 + t.block_offset + block.size() + 12);
}

// The block ends at no multiple of 4: chained entry 0 stays right behind it,
// where a reader finds it, so the container comes back unchanged.
TEST(MglkRepack, MiddleBlockEndingAtNoMultipleOfFour) {
  for (size_t block_length : {1, 2, 3, 6}) {
    ScratchDir dir;
    MglkContents c;
    c.indexed = {bytes_of("TIM2 entry")};
    c.middle_block = Bytes(block_length, 0xB1);
    c.chained = {bytes_of("first"), slz_stream_of(1, kLongText), bytes_of("last")};
    const Bytes old = mglk_written_layout(c);
    dir.write("x.mglk", old);
    RunResult r = dir.run({"mglk", "x.mglk"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("x.mglk"), old) << block_length;

    dir.write("x/x_01.dat", bytes_of("longer first chained"));
    r = dir.run({"mglk", "x.mglk"});
    EXPECT_EQ(r.out, "\n+ x/x_01.dat\n");
    c.chained[0] = bytes_of("longer first chained");
    const Bytes rebuilt = dir.read("x.mglk");
    EXPECT_EQ(to_hex(rebuilt), to_hex(mglk_written_layout(c))) << block_length;
    EXPECT_EQ(mglk_read_contents(rebuilt).value().chained, c.chained);
  }
}

// With no chained entries behind it, the block is padded to a multiple of 4
// like every other part of the rebuilt file; nothing else moves.
TEST(MglkRepack, MiddleBlockWithoutChainedEntriesIsPadded) {
  for (size_t block_length : {1, 2, 3, 4, 6}) {
    ScratchDir dir;
    MglkContents c;
    c.indexed = {bytes_of("TIM2 entry")};
    c.middle_block = Bytes(block_length, 0xB1);
    const Bytes old = mglk_written_layout(c);
    dir.write("x.mglk", old);
    RunResult r = dir.run({"mglk", "x.mglk"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    Bytes expected = old;
    expected.resize((old.size() + 3) / 4 * 4, 0);
    EXPECT_EQ(to_hex(dir.read("x.mglk")), to_hex(expected)) << block_length;
  }
}

// Pieces that are no SLZ streams are carried over unchanged, or take a
// replacement as it is; a piece with the "SLZ" magic keeps it.
TEST(MglkRepack, PiecesThatAreNoStreamsAndMagicPieces) {
  ScratchDir dir;
  const Bytes body_too_long = slz_raw_stream(1, 400, 900, bytes_of("ten bytes."));
  const Bytes magic_piece = slz_stream_of(1, resource_with_magic("TIM2", 200, 3), true);
  MglkContents c;
  c.indexed = {nested_pack_of({body_too_long, magic_piece, bytes_of("XY")})};
  const Bytes old = mglk_written_layout(c);
  dir.write("p.mglk", old);
  RunResult r = dir.run({"mglk", "p.mglk"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("p.mglk"), old);

  const Bytes tim = resource_with_magic("TIM2", 500, 50);
  dir.write("p/p_00_01.tm2", tim);
  dir.write("p/p_00_02.dat", bytes_of("plain piece"));
  r = dir.run({"mglk", "p.mglk"});
  EXPECT_EQ(r.out, "\n+ p/p_00_01.tm2\n+ p/p_00_02.dat\n");
  EXPECT_EQ(r.status, 0);
  c.indexed = {
      nested_pack_of({body_too_long, slz_stream_of(1, tim, true), bytes_of("plain piece")})};
  EXPECT_EQ(to_hex(dir.read("p.mglk")), to_hex(mglk_written_layout(c)));
}

// Whatever is already named like a temporary file is neither opened nor
// followed: each run makes a file of its own.
TEST(MglkRepack, ExistingTemporaryFileIsLeftAlone) {
  ScratchDir dir;
  dir.write("x.mglk", kSampleFile);
  dir.write("$$$TEMP$$$", Bytes(100000, 0x11));
  const RunResult r = dir.run({"mglk", "x.mglk"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.tree(), (std::map<std::string, Bytes>{{"$$$TEMP$$$", Bytes(100000, 0x11)},
                                                      {"x.mglk", kSampleFile}}));
}

// A directory named like the old temporary file stands in nobody's way.
class MglkTempNameTest : public testing::TestWithParam<std::string> {};

TEST_P(MglkTempNameTest, DirectoryOfThatNameIsPassedBy) {
  const std::string& folder = GetParam();
  ScratchDir dir;
  dir.write(folder + "x.mglk", kSampleFile);
  dir.write(folder + "x/x_00.tm2", bytes_of("TIM2 edited"));
  fs::create_directories(dir / (folder + "$$$TEMP$$$"));
  const RunResult r = dir.run({"mglk", folder + "x.mglk"});
  EXPECT_EQ(r.out, "\n+ " + folder + "x/x_00.tm2\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(dir.read(folder + "x.mglk"), kSampleFile);
  EXPECT_TRUE(fs::is_directory(dir / (folder + "$$$TEMP$$$")));
  EXPECT_TRUE(fs::is_empty(dir / (folder + "$$$TEMP$$$")));
  EXPECT_EQ(dir.tree().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Mglk, MglkTempNameTest, testing::Values("", "sub/"), [](const auto& info) {
  return info.param.empty() ? std::string("CurrentDirectory") : std::string("Subdirectory");
});

// A container named like the old temporary file is rebuilt like any other.
TEST_P(MglkTempNameTest, ContainerNamedLikeTheTemporaryFileIsRebuilt) {
  const std::string& folder = GetParam();
  const std::string container = folder + "$$$TEMP$$$";
  ScratchDir dir;
  dir.write(container, kSampleFile);
  // No extension: the base name, and so the resource folder, ends in "_".
  dir.write(folder + "$$$TEMP$$$_/$$$TEMP$$$__00.tm2", bytes_of("TIM2 edited"));
  const RunResult r = dir.run({"mglk", container});
  EXPECT_EQ(r.out, "\n+ " + folder + "$$$TEMP$$$_/$$$TEMP$$$__00.tm2\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(dir.read(container), kSampleFile);
  EXPECT_EQ(dir.tree().size(), 2u);
}

// The temporary file stops taking bytes half-way (writes past 512 bytes
// fail, as on a full disk; the replacement alone is larger, stdout
// smaller): the container is untouched and the temporary file gone.
TEST(MglkRepack, FailedRebuildLeavesNoTrace) {
  if (testing_windows_build()) GTEST_SKIP() << "needs a limit on the size of written files";
  ScratchDir dir;
  dir.write("x.mglk", kSampleFile);
  Bytes edited = bytes_of("TIM2 edited");
  edited.resize(2048, 0x2E);
  dir.write("x/x_00.tm2", edited);
  RunOptions limited;
  limited.file_size_limit = 512;
  const RunResult r = dir.run_with(limited, {"mglk", "x.mglk"});
  EXPECT_EQ(r.out, "\n+ x/x_00.tm2\nCan't write file x.mglk\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("x.mglk"), kSampleFile);
  EXPECT_EQ(dir.tree().size(), 2u);  // x.mglk and x/x_00.tm2: no temporary file
}

}  // namespace
