// pack and unpack through the library with one thread and with several: the
// same files and the same messages, in the same order, failures included.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/classify.h"
#include "common/bytes.h"
#include "common/file_io.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/slz_fixtures.h"
#include "fixtures/test_dir.h"
#include "slz/slz.h"
#include "slz/split_finder.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace {

const unsigned kThreadCounts[] = {1, 8, 0};

struct ModeRun {
  bool ok = false;
  std::string out;
};

template <typename Mode>
ModeRun captured(Mode mode) {
  ModeRun r;
  testing::internal::CaptureStdout();
  r.ok = mode();
  std::fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

#ifndef _WIN32
// While it lives, writes that would take a file of this process past
// `bytes` fail (SIGXFSZ ignored), as on a full disk. Only the soft limit
// moves, so that it can be lifted again.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};
#endif

// An archive of many compressed entries of types 0, 1 and 3, a few stored
// ones and an empty one, with replacement files for most of them, and the
// pair pack must write from it.
struct PackCase {
  std::vector<FixtureEntry> old_entries;
  std::vector<FixtureEntry> new_entries;
  std::map<int, Bytes> replacements;  // by entry index, in DATA_FILES/NNNNN.bin
};

PackCase many_replacements() {
  PackCase c;
  for (int i = 0; i < 48; ++i) {
    const int type = (i % 3 == 0) ? 0 : (i % 3 == 1) ? 1 : 3;
    const bool stored = i % 8 == 7;
    if (i == 20) {
      c.old_entries.push_back({Bytes{}, 20});
      c.new_entries.push_back({Bytes{}, 20});
      continue;
    }
    const Bytes old_content = slz_sample_text(1500 + 37 * static_cast<size_t>(i), i);
    const Bytes old_stored =
        stored ? pseudo_random_bytes(700, i) : slz_stream_of(type, old_content);
    c.old_entries.push_back({old_stored, {}});
    if (i % 5 == 4) {
      c.new_entries.push_back({old_stored, {}});
      continue;
    }
    // Sizes that differ widely, so that workers finish out of order.
    const Bytes content = slz_sample_mixed(2000 + static_cast<size_t>((i * 7919) % 40000), i);
    c.replacements[i] = content;
    c.new_entries.push_back({stored ? content : slz_stream_of(type, content), {}});
  }
  return c;
}

void write_pack_case(const TestDir& dir, const PackCase& c) {
  FixtureArchive archive = build_archive(c.old_entries, 0xCAFEBABE);
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  for (const auto& [i, content] : c.replacements) {
    char name[32];
    std::snprintf(name, sizeof name, "DATA_FILES/%05i.bin", i);
    dir.write(name, content);
  }
}

std::string replacement_line(const TestDir& dir, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "DATA_FILES/%05i.bin", i);
  return "\n+ " + dir.at(name);
}

TEST(ArchiveParallel, PackWritesTheSamePairWithAnyThreadCount) {
  const PackCase c = many_replacements();
  TestDir dir("parallel");
  write_pack_case(dir, c);
  const FixtureArchive want = build_archive(c.new_entries, 0xCAFEBABE);
  std::string want_out = "\nPlease wait...\n";
  for (const auto& [i, content] : c.replacements) want_out += replacement_line(dir, i);
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    const ModeRun r =
        captured([&] { return pack_archive(dir.at("DATA.BIN"), dir.at("DATA.TBL"), threads); });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, want_out);
    EXPECT_TRUE(dir.read("new_DATA.BIN") == want.bin) << "new BIN differs";
    EXPECT_EQ(to_hex(dir.read("new_DATA.TBL")), to_hex(want.tbl));
    fs::remove(dir.at("new_DATA.BIN"));
    fs::remove(dir.at("new_DATA.TBL"));
  }
}

// One replacement above the size at which the encoder takes threads of its
// own, beside an entry left as it was: the usual small edit. Every thread
// count writes the pair a one-thread encode gives.
TEST(ArchiveParallel, PackOfOneLargeReplacementIsTheSameWithAnyThreadCount) {
  for (int type : {1, 3}) {
    SCOPED_TRACE(type);
    PackCase c;
    const Bytes kept = slz_stream_of(1, slz_sample_text(3000, 1));
    const Bytes old_content = slz_sample_text(2500, 2);
    const Bytes content = slz_sample_mixed(kSlzSplitThreshold + 50000, 3);
    c.old_entries = {{kept, {}}, {slz_stream_of(type, old_content), {}}};
    c.new_entries = {{kept, {}}, {slz_stream_of(type, content), {}}};
    c.replacements[1] = content;
    TestDir dir("parallel");
    write_pack_case(dir, c);
    const FixtureArchive want = build_archive(c.new_entries, 0xCAFEBABE);
    for (unsigned threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      const ModeRun r =
          captured([&] { return pack_archive(dir.at("DATA.BIN"), dir.at("DATA.TBL"), threads); });
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.out, "\nPlease wait...\n" + replacement_line(dir, 1));
      EXPECT_TRUE(dir.read("new_DATA.BIN") == want.bin) << "new BIN differs";
      EXPECT_EQ(to_hex(dir.read("new_DATA.TBL")), to_hex(want.tbl));
      fs::remove(dir.at("new_DATA.BIN"));
      fs::remove(dir.at("new_DATA.TBL"));
    }
  }
}

// Entry 17's replacement is too large for a stream (4 GiB, sparse), which
// its worker finds without reading it: every thread count prints the
// replacements before it and the failure, and leaves no new pair, though
// later replacements may already have been encoded.
TEST(ArchiveParallel, PackFailsAtTheSameEntryWithAnyThreadCount) {
  const PackCase c = many_replacements();
  TestDir dir("parallel");
  write_pack_case(dir, c);
  ASSERT_TRUE(
      write_sparse_file(dir.at("DATA_FILES/00017.bin"), uint64_t{1} << 32, {{0, bytes_of("x")}}));
  std::string want_out = "\nPlease wait...\n";
  for (const auto& [i, content] : c.replacements) {
    if (i > 17) break;
    want_out += replacement_line(dir, i);
  }
  want_out += "\n" + dir.at("new_DATA.BIN") + " would reach 4 GiB, more than a TBL can index";
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    const ModeRun r =
        captured([&] { return pack_archive(dir.at("DATA.BIN"), dir.at("DATA.TBL"), threads); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, want_out);
    EXPECT_FALSE(fs::exists(dir.at("new_DATA.BIN")));
    EXPECT_FALSE(fs::exists(dir.at("new_DATA.TBL")));
  }
}

// The new BIN's writes fail from some point on: the writer stops at the
// same entry whatever the workers have done ahead of it, and no file is left.
TEST(ArchiveParallel, PackWriteFailureIsReportedAlikeWithAnyThreadCount) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a file size limit";
#else
  const PackCase c = many_replacements();
  ASSERT_GT(build_archive(c.new_entries).bin.size(), 64u * 1024);
  TestDir dir("parallel");
  write_pack_case(dir, c);
  const auto before = dir.tree();
  std::string first_out;
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    ModeRun r;
    {
      // Far below the new BIN (about 1 MB), far above the captured output.
      const FileSizeLimit limit(128 * 1024);
      r = captured([&] { return pack_archive(dir.at("DATA.BIN"), dir.at("DATA.TBL"), threads); });
    }
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.out.find("\nCan't write file " + dir.at("new_DATA.BIN")), std::string::npos)
        << r.out;
    if (first_out.empty()) first_out = r.out;
    EXPECT_EQ(r.out, first_out);
    EXPECT_EQ(dir.tree(), before);
  }
#endif
}

// Stored entries of every category, compressed ones of types 0, 1 and 3, a
// damaged stream and an output path taken by a directory: the same tree and
// the same lines, in index order, with any thread count.
TEST(ArchiveParallel, UnpackWritesTheSameTreeWithAnyThreadCount) {
  std::vector<FixtureEntry> entries;
  std::map<std::string, Bytes> want_tree;
  std::vector<std::string> lines;
  TestDir dir("parallel");
  const std::string base = dir.at("DATA");
  auto path_of = [&](const char* category, int i) {
    for (const ContentCategory& row : kContentCategories) {
      if (std::string(row.name) != category) continue;
      char path[64];
      std::snprintf(path, sizeof path, row.path_template, "DATA", i);
      return std::string(path);
    }
    return std::string();
  };
  for (int i = 0; i < 72; ++i) {
    const ContentCategory& row =
        kContentCategories[static_cast<size_t>(i) % kContentCategories.size()];
    const Bytes content = content_for_category(row.name);
    const std::string name = row.name;
    // MPG and X228 are told by the stored data word and size, which a
    // stream changes.
    const bool compress = i % 3 != 0 && name != "MPG" && name != "X228";
    entries.push_back(
        {compress ? slz_stream_of(i % 3 == 1 ? 1 : (i % 2 ? 3 : 0), content) : content, {}});
    const std::string path = path_of(row.name, i);
    lines.push_back("\n" + base + path.substr(4));
    if (i == 22) {
      // Its output path is a directory: reported, the run goes on.
      fs::create_directories(dir.at(path));
      lines.back() += "\nCan't open file " + base + path.substr(4);
      continue;
    }
    want_tree[path] = content;
  }
  // A stream that decodes to fewer bytes than its header promises.
  Bytes damaged = literal_stream(1, Bytes(100, 0x55));
  store_u32le(damaged.data() + 5, 200);
  entries.push_back({damaged, {}});
  lines.push_back("\n" + base + "/UNSORTED/00072.bin\nDamaged SLZ stream in entry 72 of " +
                  dir.at("DATA.BIN"));
  const FixtureArchive archive = build_archive(entries);
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);
  std::string want_out = "\nAnalyzing files, please wait...\n";
  for (const std::string& line : lines) want_out += line;

  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    const ModeRun r =
        captured([&] { return unpack_archive(dir.at("DATA.BIN"), dir.at("DATA.TBL"), threads); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, want_out);
    EXPECT_EQ(dir.tree("DATA"), want_tree);
    for (const auto& [path, content] : want_tree) fs::remove(dir.at(path));
  }
}

// list reads and classifies batches of entries on every core: the rows and
// the reports come in entry order whatever the thread count. The BIN is cut
// inside entry 100, so the entries from there on lie past its end, several
// in one batch and across batches, and each is reported where its row goes.
TEST(ArchiveParallel, ListPrintsTheSameRowsWithAnyThreadCount) {
  constexpr int kEntries = 140;
  constexpr int kCut = 100;
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < kEntries; ++i) {
    const ContentCategory& row =
        kContentCategories[static_cast<size_t>(i) % kContentCategories.size()];
    const Bytes content = content_for_category(row.name);
    entries.push_back({i % 4 == 0 ? content : slz_stream_of(i % 4 == 1 ? 1 : 3, content), {}});
    if (i % 17 == 5) entries.back().stored.clear();
  }
  FixtureArchive archive = build_archive(entries);
  size_t cut_at = 0;
  for (int i = 0; i < kCut; ++i) cut_at += (entries[i].stored.size() + 63) / 64 * 64;
  archive.bin.resize(cut_at + 1);
  TestDir dir("parallel-list");
  dir.write("DATA.BIN", archive.bin);
  dir.write("DATA.TBL", archive.tbl);

  const ModeRun one =
      captured([&] { return list_archive(dir.at("DATA.BIN"), dir.at("DATA.TBL"), 1); });
  EXPECT_FALSE(one.ok);
  // Every entry before the cut has its row, every one after it its report
  // (an empty one occupies nothing, so it still has a row), in entry order.
  size_t last = 0;
  for (int i = 0; i < kEntries; ++i) {
    char row[16];
    std::snprintf(row, sizeof row, "\n%05i ", i);
    const std::string report =
        "\nEntry " + std::to_string(i) + " reaches past the end of " + dir.at("DATA.BIN") + "\n";
    const bool listed = i < kCut || entries[i].stored.empty();
    EXPECT_EQ(one.out.find(listed ? report : row), std::string::npos) << i;
    const size_t at = one.out.find(listed ? row : report);
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, last) << i;
    last = at;
  }
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    const ModeRun r =
        captured([&] { return list_archive(dir.at("DATA.BIN"), dir.at("DATA.TBL"), threads); });
    EXPECT_EQ(r.ok, one.ok);
    EXPECT_EQ(r.out, one.out);
  }
}

}  // namespace
