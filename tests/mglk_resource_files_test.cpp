// Resource files: the extension a resource's first bytes give it, the names
// of the files, and the lookup of a replacement.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/bytes.h"
#include "fixtures/test_dir.h"
#include "mglk/resource_files.h"

namespace fs = std::filesystem;

namespace {

// Rows pair the first bytes of a resource with the extension expected for them, and a
// parameterized test runs each row on bytes in memory. The naming test compares strings alone and
// touches no files. The lookup tests write real files into a ContainerDir, look a replacement up
// through find_now and state the expected paths with resource_file_name, so they lean on the
// naming rules checked before them.
struct ExtensionCase {
  // Also the suffix of the gtest test name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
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

// The bytes after the head show that a match looks at the start of the data and not at its whole
// length.
Bytes with_tail(std::string_view head) {
  Bytes b = bytes_of(head);
  put_text(b, "tail bytes");
  return b;
}

// Heads holding a zero byte pass their length, since a string_view made from a bare literal stops
// at the first zero: "XGG\0" would shrink to three bytes. The Alone rows end right after the head.
// The rows expecting "dat" miss a head by one byte, by case or by length, or are empty.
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
        ExtensionCase{"Tim2OneShort", bytes_of("TIM"), "dat"}, ExtensionCase{"Nothing", {}, "dat"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MglkNested, ResourceNames) {
  const ResourceNames data = resource_names_of("data.mglk");
  EXPECT_EQ(resource_file_name(data, 5, 12, "tm2"), "data/data_05_12.tm2");
  // Two digits are a minimum width, so 123 keeps all three.
  EXPECT_EQ(resource_file_name(data, 123, std::nullopt, "dat"), "data/data_123.dat");
  // Piece 0 is a real piece and gets its _00; only nullopt leaves the piece out.
  EXPECT_EQ(resource_file_name(data, 7, 0, "rsce"), "data/data_07_00.rsce");
  EXPECT_EQ(resource_file_name(data, 4, 100, "anp"), "data/data_04_100.anp");

  // The directory keeps the path; the file names take only its last part.
  const ResourceNames sub = resource_names_of("game/sub.d/x.mglk");
  // Only the last extension goes; the dot in sub.d stays.
  EXPECT_EQ(sub.dir, "game/sub.d/x");
  EXPECT_EQ(resource_file_name(sub, 0, std::nullopt, "dat"), "game/sub.d/x/x_00.dat");
  // A backslash also ends the directory part, so the file name starts from y alone.
  EXPECT_EQ(resource_file_name(resource_names_of("a\\b\\y.mglk"), 1, std::nullopt, "dat"),
            "a\\b\\y/y_01.dat");
  // With no extension to drop, the added underscore keeps the directory's path apart from the
  // container's own. The file names carry it too, hence the double underscore.
  EXPECT_EQ(resource_file_name(resource_names_of("plain"), 2, std::nullopt, "dat"),
            "plain_/plain__02.dat");
}

ResourceNames names_of(const ContainerDir& dir) {
  return resource_names_of(dir.container().string());
}

// The lookup over the directory as it is now.
Replacement find_now(const ResourceNames& names, int number, std::optional<int> piece) {
  // A snapshot taken for each call lets a lookup see files removed since the last one.
  return find_replacement(names, snapshot_dir(names.dir), number, piece);
}

TEST(MglkNested, ReplacementLookupOrder) {
  const ContainerDir dir("mglk-lookup");
  const ResourceNames names = names_of(dir);
  for (std::string_view extension : kReplacementExtensions) {
    dir.write_resource("x_03_01." + std::string(extension), bytes_of(extension));
  }
  // Same number as a whole entry and as another piece: never taken for 03_01.
  dir.write_resource("x_03.rsce", bytes_of("whole"));
  dir.write_resource("x_03_02.rsce", bytes_of("other piece"));
  // Spelled out apart from kReplacementExtensions, so that a changed order there fails here.
  const std::vector<std::string> want = {"rsce", "dat", "effe", "tm2", "anp",
                                         "xgm",  "xgs", "xgg",  "org", "tmas"};
  // With several there, none is opened and the failure names the first two
  // in the order; with one left, it is taken.
  for (size_t k = 0; k < want.size(); ++k) {
    Replacement r = find_now(names, 3, 1);
    // Ten files make nine rounds with a failure: the first names rsce and dat, the ninth org and
    // tmas. The tenth finds tmas alone.
    if (k + 1 < want.size()) {
      EXPECT_FALSE(r.file) << want[k];
      EXPECT_EQ(r.failure.kind, &kTwoFilesForPiece) << want[k];
      EXPECT_EQ(r.failure.path, resource_file_name(names, 3, 1, want[k]));
      EXPECT_EQ(r.failure.other, resource_file_name(names, 3, 1, want[k + 1]));
    } else {
      ASSERT_TRUE(r.file) << want[k];
      EXPECT_FALSE(r.failure);
      EXPECT_EQ(r.name, resource_file_name(names, 3, 1, want[k]));
    }
    // The last round holds an open file, which must be closed before the removal.
    r.file.reset();
    fs::remove(dir.resource("x_03_01." + want[k]));
  }
  // The whole entry's file and the one of piece 2 are still there, and neither stands in for piece
  // 1.
  EXPECT_FALSE(find_now(names, 3, 1).file);
  EXPECT_EQ(find_now(names, 3, std::nullopt).name,
            resource_file_name(names, 3, std::nullopt, "rsce"));
}

TEST(MglkNested, DirectoryIsNoReplacement) {
  const ContainerDir dir("mglk-lookup-dir");
  // rsce comes before tm2 in the lookup, so a directory counted as a file would give a failure
  // over two files here.
  fs::create_directory(dir.resource("x_00.rsce"));
  dir.write_resource("x_00.tm2", bytes_of("TIM2"));
  Replacement r = find_now(names_of(dir), 0, std::nullopt);
  ASSERT_TRUE(r.file);
  EXPECT_EQ(r.name, resource_file_name(names_of(dir), 0, std::nullopt, "tm2"));
  r.file.reset();  // Windows refuses to delete a file that is open

  fs::remove(dir.resource("x_00.tm2"));
  EXPECT_FALSE(find_now(names_of(dir), 0, std::nullopt).file);
}

}  // namespace
