// Nested packs and the naming of resource files.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"
#include "fixtures/stdout_capture.h"
#include "fixtures/test_dir.h"
#include "common/console.h"
#include "mglk/nested_pack.h"
#include "slz/slz.h"

namespace fs = std::filesystem;

namespace {

struct ExtensionCase {
  const char* name;
  Bytes data;
  std::string_view extension;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class MglkExtensionTest : public testing::TestWithParam<ExtensionCase> {};

TEST_P(MglkExtensionTest, ComesFromTheFirstBytes) {
  EXPECT_EQ(resource_extension(GetParam().data), GetParam().extension);
}

Bytes with_tail(std::string_view head) {
  Bytes b = bytes_of(head);
  put_text(b, "tail bytes");
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Mglk, MglkExtensionTest,
    testing::Values(
        ExtensionCase{"Xgm", with_tail(std::string_view("D1RXGM\0\0", 8)), "xgm"},
        ExtensionCase{"Xgs", with_tail(std::string_view("D1RXGS\0\0", 8)), "xgs"},
        ExtensionCase{"Rsce", with_tail("TOD1RSCE"), "rsce"},
        ExtensionCase{"Xgg", with_tail(std::string_view("XGG\0", 4)), "xgg"},
        ExtensionCase{"Org", with_tail(std::string_view("ORG\0", 4)), "org"},
        ExtensionCase{"Tmas", with_tail("TMAS"), "tmas"},
        ExtensionCase{"Effe", with_tail("EFFE"), "effe"},
        ExtensionCase{"Tim2", with_tail("TIM2"), "tm2"},
        ExtensionCase{"Anp", with_tail("anp3"), "anp"},
        ExtensionCase{"Tim2Alone", bytes_of("TIM2"), "tm2"},
        ExtensionCase{"RsceAlone", bytes_of("TOD1RSCE"), "rsce"},
        ExtensionCase{"XggWithoutZero", with_tail("XGGA"), "dat"},
        ExtensionCase{"XgmLastByteOne", with_tail(std::string_view("D1RXGM\0\1", 8)), "dat"},
        ExtensionCase{"XgsSixthByteOne", with_tail(std::string_view("D1RXGS\1\0", 8)), "dat"},
        ExtensionCase{"Anp2", with_tail("anp2"), "dat"},
        ExtensionCase{"LowerCaseTim2", with_tail("tim2"), "dat"},
        ExtensionCase{"RsceOneShort", bytes_of("TOD1RSC"), "dat"},
        ExtensionCase{"XgmOneShort", bytes_of(std::string_view("D1RXGM\0", 7)), "dat"},
        ExtensionCase{"Tim2OneShort", bytes_of("TIM"), "dat"},
        ExtensionCase{"Nothing", {}, "dat"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MglkNested, ResourceNames) {
  const ResourceNames data = resource_names_of("data.mglk");
  EXPECT_EQ(resource_file_name(data, 5, 12, "tm2"), "data/data_05_12.tm2");
  EXPECT_EQ(resource_file_name(data, 123, std::nullopt, "dat"), "data/data_123.dat");
  EXPECT_EQ(resource_file_name(data, 7, 0, "rsce"), "data/data_07_00.rsce");
  EXPECT_EQ(resource_file_name(data, 4, 100, "anp"), "data/data_04_100.anp");

  // The directory keeps the path; the file names take only its last part.
  const ResourceNames sub = resource_names_of("game/sub.d/x.mglk");
  EXPECT_EQ(sub.dir, "game/sub.d/x");
  EXPECT_EQ(resource_file_name(sub, 0, std::nullopt, "dat"), "game/sub.d/x/x_00.dat");
  EXPECT_EQ(resource_file_name(resource_names_of("a\\b\\y.mglk"), 1, std::nullopt, "dat"),
            "a\\b\\y/y_01.dat");
  EXPECT_EQ(resource_file_name(resource_names_of("plain"), 2, std::nullopt, "dat"),
            "plain_/plain__02.dat");
}

// A scratch directory with the container's resource directory "x" in it.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) : dir_(tag) { fs::create_directories(dir_ / "x"); }
  ResourceNames names() const { return resource_names_of((dir_ / "x.mglk").string()); }
  fs::path file(const std::string& name) const { return dir_ / "x" / name; }
  void write(const std::string& name, const Bytes& data) const { dir_.write("x/" + name, data); }

 private:
  TestDir dir_;
};

TEST(MglkNested, ReplacementLookupOrder) {
  TempDir dir("mglk-lookup");
  const ResourceNames names = dir.names();
  for (std::string_view extension : kReplacementExtensions) {
    dir.write("x_03_01." + std::string(extension), bytes_of(extension));
  }
  // Same number as a whole entry and as another piece: never taken for 03_01.
  dir.write("x_03.rsce", bytes_of("whole"));
  dir.write("x_03_02.rsce", bytes_of("other piece"));
  const std::vector<std::string> want = {"rsce", "dat", "effe", "tm2", "anp",
                                         "xgm",  "xgs", "xgg",  "org", "tmas"};
  for (const std::string& extension : want) {
    Replacement r = find_replacement(names, 3, 1);
    ASSERT_TRUE(r.file) << extension;
    EXPECT_EQ(r.name, resource_file_name(names, 3, 1, extension));
    r.file.reset();
    fs::remove(dir.file("x_03_01." + extension));
  }
  EXPECT_FALSE(find_replacement(names, 3, 1).file);
  EXPECT_EQ(find_replacement(names, 3, std::nullopt).name, resource_file_name(names, 3, std::nullopt, "rsce"));
}

TEST(MglkNested, DirectoryIsNoReplacement) {
  TempDir dir("mglk-lookup-dir");
  fs::create_directory(dir.file("x_00.rsce"));
  dir.write("x_00.tm2", bytes_of("TIM2"));
  Replacement r = find_replacement(dir.names(), 0, std::nullopt);
  ASSERT_TRUE(r.file);
  EXPECT_EQ(r.name, resource_file_name(dir.names(), 0, std::nullopt, "tm2"));
  r.file.reset();  // Windows refuses to delete a file that is open

  fs::remove(dir.file("x_00.tm2"));
  EXPECT_FALSE(find_replacement(dir.names(), 0, std::nullopt).file);
}

struct Rebuilt {
  bool ok = false;
  Bytes pack;
  std::string out;
};

// Each piece's replacement looked up and loaded as the rebuild reaches it;
// `out` shows the replacements taken, as mglk prints them, and the failure.
Rebuilt rebuild(const Bytes& pack, const ResourceNames& names, int number = 2) {
  Rebuilt r;
  r.out = capture_stdout([&] {
    const Failure f = rebuild_nested_pack(
        pack, names, number,
        [&](int piece, const StoredForm& form) {
          TakenReplacement taken = take_replacement_now(names, number, piece, form);
          if (!taken.name.empty()) print_format("\n+ %s", taken.name.c_str());
          return taken;
        },
        r.pack);
    print_failure(f);
    r.ok = !f;
  });
  return r;
}

const Bytes kText = slz_sample_text(200, 7);

TEST(MglkNested, WrittenLayoutPackIsKept) {
  TempDir dir("mglk-keep");
  for (size_t count : {1, 2, 3}) {
    std::vector<Bytes> pieces = {slz_stream_of(1, kText), slz_raw_stream(0, 3, 3, bytes_of("abc")),
                                 slz_stream_of(3, slz_sample_runs(300, 5))};
    pieces.resize(count);
    const Bytes pack = nested_pack_of(pieces);
    const Rebuilt r = rebuild(pack, dir.names());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(to_hex(r.pack), to_hex(pack)) << count;
    EXPECT_EQ(r.out, "");
  }
}

// Pieces with gaps between them, a table area larger than the table and
// non-zero fill come out in the written layout.
TEST(MglkNested, OtherArrangementsAreNormalised) {
  TempDir dir("mglk-normalise");
  const Bytes a = slz_raw_stream(0, 5, 5, bytes_of("hello"));  // 14 bytes
  const Bytes b = slz_stream_of(1, kText);
  Bytes pack;
  put_u32(pack, 2);
  put_u32(pack, 40);
  put_u32(pack, static_cast<uint32_t>(a.size()));
  put_u32(pack, 57);
  put_u32(pack, static_cast<uint32_t>(b.size()));
  pack.resize(40, 0xEE);
  put_bytes(pack, a);
  pack.resize(57, 0xEE);
  put_bytes(pack, b);
  pack.resize(pack.size() + 3, 0xEE);

  const Rebuilt r = rebuild(pack, dir.names());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(to_hex(r.pack), to_hex(nested_pack_of({a, b})));
}

TEST(MglkNested, ReplacedPiecesKeepTheirOldForm) {
  TempDir dir("mglk-replace");
  const Bytes ten = bytes_of("0123456789");
  const Bytes old_runs = slz_stream_of(3, slz_sample_runs(100, 9));
  const Bytes old_magic = slz_stream_of(1, kText, true);
  const Bytes pack = nested_pack_of({slz_raw_stream(0, 3, 3, bytes_of("abc")), slz_stream_of(1, kText),
                                     old_runs, old_magic});
  const Bytes runs = slz_sample_runs(900, 3);
  const Bytes text = slz_sample_text(700, 4);
  dir.write("x_02_00.dat", ten);
  dir.write("x_02_01.rsce", text);  // the extension plays no part in the form
  dir.write("x_02_03.tm2", text);

  const Rebuilt r = rebuild(pack, dir.names());
  ASSERT_TRUE(r.ok);
  const ResourceNames n = dir.names();
  EXPECT_EQ(r.out, "\n+ " + resource_file_name(n, 2, 0, "dat") + "\n+ " +
                       resource_file_name(n, 2, 1, "rsce") + "\n+ " +
                       resource_file_name(n, 2, 3, "tm2"));

  // 10 bytes of type 0: a 19-byte stored stream and 1 zero byte.
  Bytes stored = hex_bytes("00 0a 00 00 00 0a 00 00 00");
  put_bytes(stored, ten);
  Bytes magic_stream = slz_stream_of(1, text, true);
  ASSERT_EQ(magic_stream[3], 1);
  const Bytes want = nested_pack_of({stored, slz_stream_of(1, text), old_runs, magic_stream});
  EXPECT_EQ(to_hex(r.pack), to_hex(want));
  ASSERT_GE(r.pack.size(), 40u + 20);
  EXPECT_EQ(Bytes(r.pack.begin() + 8, r.pack.begin() + 12), hex_bytes("13 00 00 00"));
  EXPECT_EQ(Bytes(r.pack.begin() + 36 + 19, r.pack.begin() + 36 + 20), Bytes{0});
}

// A piece whose header or body does not fit the pack is carried as its
// stored bytes, cut at the end of the pack, and a replacement is taken as it
// is.
TEST(MglkNested, PiecesThatAreNoStreams) {
  TempDir dir("mglk-nostream");
  const Bytes too_long = slz_raw_stream(1, 500, 900, bytes_of("short body"));
  const Bytes short_header = bytes_of("SLZ\x01");
  Bytes pack = nested_pack_of({too_long, slz_stream_of(1, kText), short_header});
  // The last piece's table length reaches past the end of the pack.
  const size_t last_pair = 4 + 8 * 2;
  pack[last_pair + 4] = 40;

  const Rebuilt kept = rebuild(pack, dir.names());
  ASSERT_TRUE(kept.ok);
  EXPECT_EQ(to_hex(kept.pack), to_hex(nested_pack_of({too_long, slz_stream_of(1, kText), short_header})));

  dir.write("x_02_00.dat", bytes_of("new plain bytes"));
  const Rebuilt replaced = rebuild(pack, dir.names());
  ASSERT_TRUE(replaced.ok);
  EXPECT_EQ(to_hex(replaced.pack),
            to_hex(nested_pack_of({bytes_of("new plain bytes"), slz_stream_of(1, kText), short_header})));
}

TEST(MglkNested, PackWhoseTableDoesNotFitIsRefused) {
  TempDir dir("mglk-badtable");
  for (const Bytes& pack : {hex_bytes("02 00 00"), hex_bytes("02 00 00 00 0c 00 00 00 00 00 00 00")}) {
    const Rebuilt r = rebuild(pack, dir.names(), 6);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "\nDamaged nested pack in entry 6 of " + dir.names().container);
  }
}

}  // namespace
