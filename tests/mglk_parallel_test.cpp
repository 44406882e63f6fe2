// mglk through the library with one thread and with several: the same
// container and the same messages, in the same order, failures included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"
#include "fixtures/test_dir.h"
#include "mglk/mglk.h"
#include "slz/split_finder.h"

namespace fs = std::filesystem;

namespace {

const unsigned kThreadCounts[] = {1, 8, 0};

void write_bytes(const fs::path& path, const Bytes& data) {
  FilePtr f = open_file(path.generic_string(), "wb");
  ASSERT_TRUE(f && write_all(f.get(), data) && close_written(f)) << path;
}

Bytes read_bytes(const fs::path& path) {
  FilePtr f = open_file(path.generic_string(), "rb");
  Bytes data;
  EXPECT_TRUE(f && read_whole_file(f.get(), data)) << path;
  return data;
}

// A replacement file of an entry (piece < 0) or a piece, named as mglk looks
// for it, with the content it takes.
struct ReplacementFile {
  std::string name;  // below the directory of the container
  Bytes content;
};

std::string resource_name(int number, int piece) {
  char name[40];
  if (piece < 0) {
    std::snprintf(name, sizeof name, "x/x_%02i.dat", number);
  } else {
    std::snprintf(name, sizeof name, "x/x_%02i_%02i.dat", number, piece);
  }
  return name;
}

// Contents that differ widely in size, so that workers finish out of order.
Bytes new_content(int number, int piece) {
  const uint32_t seed = static_cast<uint32_t>(number * 16 + piece + 1);
  return slz_sample_mixed(1500 + (seed * 7919u) % 30000, seed);
}

// A container with many SLZ entries of types 0, 1 and 3, plain entries and
// nested packs whose pieces are streams (with and without the magic) and
// plain bytes, indexed and chained; replacements for most entries and
// pieces; and the container mglk must make of it.
struct RepackCase {
  MglkContents old_contents;
  MglkContents new_contents;
  std::vector<ReplacementFile> replacements;  // in the order mglk takes them
};

RepackCase many_replacements() {
  RepackCase c;
  auto add_entry = [&](int number, std::vector<Bytes>& old_list, std::vector<Bytes>& new_list) {
    const int kind = number % 6;
    const Bytes old_content =
        slz_sample_text(800 + 13 * static_cast<size_t>(number), static_cast<uint32_t>(number));
    const bool replaced = number % 4 != 3;
    if (kind == 4) {
      std::vector<Bytes> old_pieces;
      std::vector<Bytes> new_pieces;
      for (int k = 0; k < 4; ++k) {
        const int types[] = {1, 3, 0, -1};
        const bool magic = k == 0;
        const Bytes piece_content = slz_sample_runs(600 + 50 * static_cast<size_t>(k), k);
        old_pieces.push_back(types[k] < 0 ? bytes_of("plain piece bytes")
                                          : slz_stream_of(types[k], piece_content, magic));
        if (k == 2 && number % 12 == 4) {
          new_pieces.push_back(old_pieces.back());
          continue;
        }
        const Bytes content = new_content(number, k);
        c.replacements.push_back({resource_name(number, k), content});
        new_pieces.push_back(types[k] < 0 ? content : slz_stream_of(types[k], content, magic));
      }
      old_list.push_back(nested_pack_of(old_pieces));
      new_list.push_back(nested_pack_of(new_pieces));
      return;
    }
    const int type = kind == 0 ? 0 : kind == 2 ? 3 : 1;
    const bool plain = kind == 3;
    const Bytes old_stored = plain ? bytes_of("PLAIN entry " + std::to_string(number))
                                   : slz_stream_of(type, old_content);
    old_list.push_back(old_stored);
    if (!replaced) {
      new_list.push_back(old_stored);
      return;
    }
    const Bytes content = new_content(number, -1);
    c.replacements.push_back({resource_name(number, -1), content});
    new_list.push_back(plain ? content : slz_stream_of(type, content));
  };
  for (int i = 0; i < 24; ++i) add_entry(i, c.old_contents.indexed, c.new_contents.indexed);
  c.old_contents.middle_block = bytes_of("middle block");
  c.new_contents.middle_block = c.old_contents.middle_block;
  for (int k = 0; k < 9; ++k) add_entry(24 + k, c.old_contents.chained, c.new_contents.chained);
  return c;
}

struct Rebuilt {
  bool ok = false;
  std::string out;
};

Rebuilt rebuild(const fs::path& container, unsigned threads) {
  Rebuilt r;
  testing::internal::CaptureStdout();
  r.ok = mglk_container(container.generic_string(), threads);
  std::fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

class MglkParallel : public testing::Test {
 protected:
  void SetUp() override {
    for (const ReplacementFile& f : case_.replacements) write_bytes(dir_ / f.name, f.content);
  }
  std::string line(const ReplacementFile& f) const {
    return "\n+ " + (dir_ / f.name).generic_string();
  }

  // Rebuilds the old container with each thread count; every run must give
  // the same result, output and container.
  void expect_every_count_gives(bool ok, const std::string& out, const Bytes& container) const {
    const Bytes old_file = mglk_written_layout(case_.old_contents);
    for (unsigned threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      write_bytes(dir_ / "x.mglk", old_file);
      const Rebuilt r = rebuild(dir_ / "x.mglk", threads);
      EXPECT_EQ(r.ok, ok);
      EXPECT_EQ(r.out, out);
      EXPECT_TRUE(read_bytes(dir_ / "x.mglk") == container) << "container differs";
      EXPECT_FALSE(holds_temporary_files(dir_.path()));
    }
  }

  const RepackCase case_ = many_replacements();
  const ContainerDir dir_{"mglk-parallel"};
};

TEST_F(MglkParallel, RebuildIsTheSameWithAnyThreadCount) {
  std::string want_out;
  for (const ReplacementFile& f : case_.replacements) want_out += line(f);
  expect_every_count_gives(true, want_out, mglk_written_layout(case_.new_contents));
}

// One entry replaced by content above the size at which the encoder takes
// threads of its own, the others kept: the usual small edit, which a
// one-thread rebuild and one with every core write alike.
TEST(MglkParallelOne, OneLargeReplacementIsTheSameWithAnyThreadCount) {
  const ContainerDir dir("mglk-parallel");
  MglkContents old_contents;
  old_contents.indexed = {slz_stream_of(1, slz_sample_text(2000, 1)),
                          slz_stream_of(3, slz_sample_text(900, 2))};
  old_contents.middle_block = bytes_of("middle block");
  old_contents.chained = {slz_stream_of(1, slz_sample_text(1200, 3))};
  MglkContents new_contents = old_contents;
  const Bytes content = slz_sample_mixed(kSlzSplitThreshold + 50000, 4);
  new_contents.indexed[1] = slz_stream_of(3, content);
  write_bytes(dir / resource_name(1, -1), content);
  const Bytes want = mglk_written_layout(new_contents);
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    write_bytes(dir / "x.mglk", mglk_written_layout(old_contents));
    const Rebuilt r = rebuild(dir / "x.mglk", threads);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "\n+ " + (dir / resource_name(1, -1)).generic_string());
    EXPECT_TRUE(read_bytes(dir / "x.mglk") == want) << "container differs";
  }
}

// A piece's replacement in the middle is too large for a container (2 GiB,
// sparse), which its worker finds without reading it: every thread count
// prints the replacements before it and the failure, and leaves the
// container as it was.
TEST_F(MglkParallel, FailureStopsAtTheSameReplacementWithAnyThreadCount) {
  const std::string failing = resource_name(10, 1);
  ASSERT_TRUE(
      write_sparse_file((dir_ / failing).string(), uint64_t{1} << 31, {{0, bytes_of("x")}}));
  std::string want_out;
  for (const ReplacementFile& f : case_.replacements) {
    want_out += line(f);
    if (f.name == failing) break;
  }
  want_out += "\nReplacement " + (dir_ / failing).generic_string() +
              " is too large for a container (2 GiB or more)";
  expect_every_count_gives(false, want_out, mglk_written_layout(case_.old_contents));
}

// list reads and decodes the heads of batches of entries on every core: the
// rows come in entry order, a nested pack's pieces after it, whatever the
// thread count.
TEST_F(MglkParallel, ListPrintsTheSameRowsWithAnyThreadCount) {
  write_bytes(dir_ / "x.mglk", mglk_written_layout(case_.old_contents));
  const std::string path = (dir_ / "x.mglk").generic_string();
  auto listed = [&](unsigned threads) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(list_container(path, threads));
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  };
  const std::string one = listed(1);
  // Entries 4, 10, 16, 22 and 28 are nested packs of four pieces each.
  std::vector<std::string> numbers;
  for (int n = 0; n < 33; ++n) {
    char number[16];
    std::snprintf(number, sizeof number, "%02i", n);
    numbers.push_back(number);
    for (int k = 0; n % 6 == 4 && k < 4; ++k) {
      std::snprintf(number, sizeof number, "%02i_%02i", n, k);
      numbers.push_back(number);
    }
  }
  size_t last = 0;
  for (const std::string& number : numbers) {
    const size_t at = one.find("\n" + number + " ", last);
    ASSERT_NE(at, std::string::npos) << number;
    last = at + 1;
  }
  EXPECT_NE(one.find("\nentries 33, ", last), std::string::npos);
  EXPECT_NE(one.find(", pieces 20, ", last), std::string::npos);
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(listed(threads), one);
  }
}

}  // namespace
