// Folder and file names in any script, in every mode of both programs: the
// files land under the names given, and the messages print those names as
// UTF-8, byte for byte. One table for Linux and for a Windows build (under
// Wine), where the paths are given with "\\" as a Windows user types them.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace {

using Tree = std::map<std::string, Bytes>;

struct NameCase {
  const char* name;
  std::string folder;  // where the inputs lie
  std::string file;    // their base name
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

const NameCase kNameCases[] = {
    {"Cyrillic", "\u0418\u0433\u0440\u0430", "\u0414\u0430\u043d\u043d\u044b\u0435"},
    {"Japanese", "\u30b2\u30fc\u30e0", "\u30c7\u30fc\u30bf"},
    {"MixedWithAscii", "Save 2 \u30b2\u30fc\u30e0-\u0418\u0433\u0440\u0430",
     "DATA_\u30c7\u30fc\u30bf_v1"},
    {"LatinAccent", "Jeux vid\u00e9o", "\u00e9t\u00e9"},
};

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

Tree files_below(const ScratchDir& dir, const std::string& prefix) {
  Tree out;
  for (auto& [path, data] : dir.tree()) {
    if (path.rfind(prefix, 0) == 0) out[path] = data;
  }
  return out;
}

// A stored TIM2 entry and a compressed MGLK entry: the copy and the decode
// paths both read the BIN.
FixtureArchive two_entry_archive() {
  return build_archive(
      {{content_for_category("TIM2"), {}}, {literal_stream(1, content_for_category("MGLK")), {}}});
}

// What a program writes for `text` when its output is redirected: the
// same bytes, lines ending in CR LF on Windows.
std::string as_written(const std::string& text) {
  return testing_windows_build() ? replaced(text, "\n", "\r\n") : text;
}

class UnicodeNames : public testing::TestWithParam<NameCase> {
 protected:
  const NameCase& c() const { return GetParam(); }
  // The inputs' directory and base name as the file tree shows them.
  std::string at() const { return c().folder + "/" + c().file; }
  // The same as given on the command line.
  std::string given() const {
    return c().folder + (testing_windows_build() ? "\\" : "/") + c().file;
  }
};

TEST_P(UnicodeNames, Unpack) {
  const FixtureArchive archive = two_entry_archive();
  ScratchDir dir;
  dir.write(at() + ".BIN", archive.bin);
  dir.write(at() + ".TBL", archive.tbl);

  const RunResult r = dir.run({"unpack", given() + ".BIN", given() + ".TBL"});
  EXPECT_EQ(r.out,
            "\nAnalyzing files, please wait...\n"
            "\n" +
                given() +
                "/TIM2/00000.tm2"
                "\n" +
                given() + "/MGLK/00001.mglk\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_below(dir, at() + "/"),
            (Tree{{at() + "/TIM2/00000.tm2", content_for_category("TIM2")},
                  {at() + "/MGLK/00001.mglk", content_for_category("MGLK")}}));
}

TEST_P(UnicodeNames, Pack) {
  const FixtureArchive archive = two_entry_archive();
  Bytes edited = content_for_category("TIM2");
  put_bytes(edited, bytes_of("edited by hand"));

  // The same pack under ASCII names gives the bytes to expect.
  ScratchDir reference;
  reference.write("sub/DATA.BIN", archive.bin);
  reference.write("sub/DATA.TBL", archive.tbl);
  reference.write("sub/DATA_FILES/00000.tm2", edited);
  const RunResult ref = reference.run({"pack", "sub/DATA.BIN", "sub/DATA.TBL"});
  ASSERT_EQ(ref.status, 0) << ref.out;

  ScratchDir dir;
  dir.write(at() + ".BIN", archive.bin);
  dir.write(at() + ".TBL", archive.tbl);
  dir.write(at() + "_FILES/00000.tm2", edited);
  const RunResult r = dir.run({"pack", given() + ".BIN", given() + ".TBL"});
  EXPECT_EQ(r.out, "\nPlease wait...\n\n+ " + given() + "_FILES/00000.tm2\n");
  EXPECT_EQ(r.status, 0);
  const std::string new_base = c().folder + "/new_" + c().file;
  ASSERT_TRUE(dir.exists(new_base + ".BIN"));
  ASSERT_TRUE(dir.exists(new_base + ".TBL"));
  EXPECT_TRUE(dir.read(new_base + ".BIN") == reference.read("sub/new_DATA.BIN"));
  EXPECT_TRUE(dir.read(new_base + ".TBL") == reference.read("sub/new_DATA.TBL"));
  EXPECT_TRUE(dir.read(at() + ".BIN") == archive.bin);
}

TEST_P(UnicodeNames, Unmglk) {
  const Bytes container = mglk_written_layout(sample_container_contents());
  ScratchDir reference;
  reference.write("sub/x.mglk", container);
  const RunResult ref = reference.run({"unmglk", "sub/x.mglk"});
  ASSERT_EQ(ref.status, 0) << ref.out;

  ScratchDir dir;
  dir.write(at() + ".mglk", container);
  const RunResult r = dir.run({"unmglk", given() + ".mglk"});
  EXPECT_EQ(r.out, replaced(ref.out, "\nsub/x/x_", "\n" + given() + "/" + c().file + "_"));
  EXPECT_EQ(r.status, 0);
  Tree expected;
  for (const auto& [suffix, content] : sample_container_resources()) {
    expected[at() + "/" + c().file + "_" + suffix] = content;
  }
  EXPECT_EQ(files_below(dir, at() + "/"), expected);
}

// The resources' names hold the container's name: the listing of their
// directory must find them all, the edited one included.
TEST_P(UnicodeNames, Mglk) {
  const Bytes container = mglk_written_layout(sample_container_contents());
  const Bytes edited = resource_with_magic("TIM2", 90, 40);
  auto set_up = [&](const ScratchDir& d, const std::string& base, const std::string& file) {
    d.write(base + ".mglk", container);
    for (const auto& [suffix, content] : sample_container_resources()) {
      d.write(base + "/" + file + "_" + suffix, suffix == "00.tm2" ? edited : content);
    }
  };
  ScratchDir reference;
  set_up(reference, "sub/x", "x");
  const RunResult ref = reference.run({"mglk", "sub/x.mglk"});
  ASSERT_EQ(ref.status, 0) << ref.out;
  ASSERT_NE(ref.out.find("\n+ sub/x/x_00.tm2\n"), std::string::npos) << ref.out;

  ScratchDir dir;
  set_up(dir, at(), c().file);
  const RunResult r = dir.run({"mglk", given() + ".mglk"});
  EXPECT_EQ(r.out, replaced(ref.out, "\n+ sub/x/x_", "\n+ " + given() + "/" + c().file + "_"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(to_hex(dir.read(at() + ".mglk")), to_hex(reference.read("sub/x.mglk")));
  // Nothing left beside the container: the temporary file was renamed.
  EXPECT_EQ(dir.tree().size(), reference.tree().size());
}

TEST_P(UnicodeNames, SlzEncodeThenDecode) {
  const Bytes input = slz_sample_mixed(5000);
  ScratchDir dir;
  dir.write(at() + ".bin", input);

  RunResult r = dir.run_slz({"c", "1", given() + ".bin", given() + ".slz"});
  EXPECT_EQ(r.raw_out, as_written("\n" + given() + ".slz\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.read(at() + ".slz") == slz_stream_of(1, input));

  r = dir.run_slz({"d", given() + ".slz", given() + " \u2116 2.bin"});
  EXPECT_EQ(r.out, "\n" + given() + " \u2116 2.bin\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.read(at() + " \u2116 2.bin") == input);
}

// The message names the file that failed as it was given.
TEST_P(UnicodeNames, MissingFileIsNamedAsGiven) {
  ScratchDir dir;
  dir.write(at() + ".BIN", two_entry_archive().bin);
  RunResult r = dir.run({"unpack", given() + ".BIN", given() + ".TBL"});
  EXPECT_EQ(r.raw_out, as_written("\nCan't open file " + given() + ".TBL\n"));
  EXPECT_EQ(r.status, 1);

  r = dir.run_slz({"d", given() + ".slz", "out.bin"});
  EXPECT_EQ(r.out, "\nCan't open file " + given() + ".slz\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("out.bin"));
}

INSTANTIATE_TEST_SUITE_P(Names, UnicodeNames, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Windows opens a name under any case, in every script: given in lower
// case, a container finds its resources, named in upper case, through the
// listing of their directory.
TEST(UnicodeNamesWindows, MglkFindsResourcesNamedInAnotherCase) {
  if (!testing_windows_build())
    GTEST_SKIP() << "needs a Windows build: SLZPACK_EXE=.../slzpack.exe";
  const std::string folder = "\u0418\u0433\u0440\u0430 \u00c9T\u00c9";  // as the files lie
  const std::string file = "\u0414\u0410\u041d\u041d\u042b\u0415";
  const std::string lower_folder = "\u0438\u0433\u0440\u0430 \u00e9t\u00e9";  // as given
  const std::string lower_file = "\u0434\u0430\u043d\u043d\u044b\u0435";
  const Bytes container = mglk_written_layout(sample_container_contents());
  const Bytes edited = resource_with_magic("TIM2", 90, 40);
  auto set_up = [&](const ScratchDir& d, const std::string& base, const std::string& name) {
    d.write(base + ".mglk", container);
    for (const auto& [suffix, content] : sample_container_resources()) {
      d.write(base + "/" + name + "_" + suffix, suffix == "00.tm2" ? edited : content);
    }
  };
  ScratchDir reference;
  set_up(reference, "sub/x", "x");
  const RunResult ref = reference.run({"mglk", "sub/x.mglk"});
  ASSERT_EQ(ref.status, 0) << ref.out;

  ScratchDir dir;
  set_up(dir, folder + "/" + file, file);
  const std::string given = lower_folder + "\\" + lower_file;
  const RunResult r = dir.run({"mglk", given + ".mglk"});
  EXPECT_EQ(r.out, replaced(ref.out, "\n+ sub/x/x_", "\n+ " + given + "/" + lower_file + "_"));
  EXPECT_EQ(r.status, 0);
  // The container keeps its place; which case its name has after the
  // replacement is the file system's affair.
  Tree containers;
  for (auto& [path, data] : dir.tree()) {
    if (std::count(path.begin(), path.end(), '/') == 1) containers[path] = data;
  }
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(to_hex(containers.begin()->second), to_hex(reference.read("sub/x.mglk")));
}

}  // namespace
