// The names of extracted files, replacement files and the new pair.
#include "archive/archive_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/paths.h"

namespace {

// `base` and what the program puts behind it, written here with "/", as the
// host separates it.
std::string formed(const std::string& base, std::string rest) {
  // Only `rest` is converted. `base` stays byte for byte as the caller gave it, so a base such as
  // "C:\GAME\DATA" keeps its own separators on every host.
  std::replace(rest.begin(), rest.end(), '/', kPathSeparator);
  return base + rest;
}

// Returns a reference into the shared table. A name that matches no row yields the last row
// instead of failing, so a misspelt category shows up only as a mismatched path.
const ContentCategory& category_named(const char* name) {
  for (const ContentCategory& c : kContentCategories) {
    if (std::string(c.name) == name) return c;
  }
  return kContentCategories.back();
}

// `expected` must begin with the exact text of `base`, because the test cuts that many characters
// off its front.
struct OutputPathCase {
  const char* category;
  const char* base;
  int index;
  const char* expected;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const OutputPathCase& c, std::ostream* os) { *os << c.expected; }

class OutputPathTest : public testing::TestWithParam<OutputPathCase> {};

TEST_P(OutputPathTest, Formats) {
  const OutputPathCase& c = GetParam();
  // Skipping the base leaves only the part the program adds: "DATA/07.mpg" with base "DATA"
  // becomes "/07.mpg", and `formed` then gives that part the host's separator.
  EXPECT_EQ(entry_output_path(category_named(c.category), c.base, c.index),
            formed(c.base, c.expected + std::strlen(c.base)));
}

// The digit counts are minimum widths: MPG index 7 is padded to "07" but 123 stays whole, and
// 123456 outgrows the five digits used in the category folders.
INSTANTIATE_TEST_SUITE_P(ArchivePaths, OutputPathTest,
                         testing::Values(OutputPathCase{"MPG", "DATA", 0, "DATA/00.mpg"},
                                         OutputPathCase{"MPG", "DATA", 7, "DATA/07.mpg"},
                                         OutputPathCase{"MPG", "DATA", 123, "DATA/123.mpg"},
                                         OutputPathCase{"TIM2", "DATA", 12, "DATA/TIM2/00012.tm2"},
                                         OutputPathCase{"X228", "DATA_", 3, "DATA_/X228/00003.228"},
                                         OutputPathCase{"UNSORTED", "C:\\GAME\\DATA", 123456,
                                                        "C:\\GAME\\DATA/UNSORTED/123456.bin"}));

// MPG differs here from its output path: index 7 gives "00007.mpg", not "07.mpg".
TEST(ArchivePaths, ReplacementNamesHaveFiveDigitsForEveryCategory) {
  EXPECT_EQ(replacement_path("DATA", 7, category_named("MPG")), formed("DATA", "_FILES/00007.mpg"));
  EXPECT_EQ(replacement_path("sub/DATA", 3, category_named("EFFE")),
            formed("sub/DATA", "_FILES/00003.effe"));
  EXPECT_EQ(replacement_path("DATA", 123456, category_named("X228")),
            formed("DATA", "_FILES/123456.228"));
}

// A base of 600 characters would expose a path built in a short fixed-size buffer.
TEST(ArchivePaths, LongBaseNamesAreNotCut) {
  std::string base(600, 'd');
  EXPECT_EQ(entry_output_path(category_named("TIM2"), base, 1), formed(base, "/TIM2/00001.tm2"));
  EXPECT_EQ(replacement_path(base, 1, category_named("TIM2")), formed(base, "_FILES/00001.tm2"));
}

struct NewPathCase {
  const char* path;
  const char* expected;
};

// Failure messages and test names show the row, not its bytes.
void PrintTo(const NewPathCase& c, std::ostream* os) { *os << c.path; }

class NewPathTest : public testing::TestWithParam<NewPathCase> {};

TEST_P(NewPathTest, PrefixesTheFileName) {
  EXPECT_EQ(new_output_path(GetParam().path), GetParam().expected);
}

// The prefix goes behind the last separator of either kind, whatever the host: "a/b\c" becomes
// "a/b\new_c". Without a separator it leads the whole name.
INSTANTIATE_TEST_SUITE_P(
    ArchivePaths, NewPathTest,
    testing::Values(NewPathCase{"DATA.BIN", "new_DATA.BIN"},
                    NewPathCase{"sub/DATA.BIN", "sub/new_DATA.BIN"},
                    NewPathCase{"C:\\GAME\\DATA.TBL", "C:\\GAME\\new_DATA.TBL"},
                    NewPathCase{"a/b\\c", "a/b\\new_c"}, NewPathCase{"./DATA", "./new_DATA"},
                    NewPathCase{"0", "new_0"}));

}  // namespace
