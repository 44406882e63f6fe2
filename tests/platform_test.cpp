#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "common/platform.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch(const char* name) {
  fs::path p = fs::temp_directory_path() / name;
  fs::remove_all(p);
  return p;
}

TEST(Platform, OpenRefusesDirectories) {
  fs::path d = scratch("slzpack-plat-dir");
  fs::create_directories(d);
  EXPECT_EQ(plat_open(d.string().c_str(), "rb"), nullptr);
  EXPECT_EQ(plat_open(d.string().c_str(), "wb"), nullptr);
  fs::remove_all(d);
}

TEST(Platform, ReplaceOverwritesExistingFile) {
  fs::path d = scratch("slzpack-plat-replace");
  fs::create_directories(d);
  std::string from = (d / "new").string(), to = (d / "old").string();
  { FilePtr f = open_file(from, "wb"); ASSERT_TRUE(write_all(f.get(), "NEW", 3)); }
  { FilePtr f = open_file(to, "wb"); ASSERT_TRUE(write_all(f.get(), "OLD!", 4)); }
  EXPECT_TRUE(plat_replace_file(from.c_str(), to.c_str()));
  EXPECT_FALSE(fs::exists(from));
  FilePtr f = open_file(to, "rb");
  std::vector<uint8_t> data;
  ASSERT_TRUE(read_whole_file(f.get(), data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "NEW");
  f.reset();
  fs::remove_all(d);
}

TEST(Platform, SeekAndLengthBeyondTwoGiB) {
  // A sparse file: the hole costs no disk space on the usual file systems.
  fs::path p = scratch("slzpack-plat-sparse");
  const uint64_t far = (uint64_t{1} << 32) + 12345;
  {
    FilePtr f = open_file(p.string(), "wb");
    ASSERT_TRUE(plat_seek(f.get(), far));
    ASSERT_TRUE(write_all(f.get(), "Z", 1));
  }
  FilePtr f = open_file(p.string(), "rb");
  EXPECT_EQ(plat_file_length(f.get()), static_cast<int64_t>(far + 1));
  ASSERT_TRUE(plat_seek(f.get(), far));
  EXPECT_EQ(plat_tell(f.get()), static_cast<int64_t>(far));
  EXPECT_EQ(std::fgetc(f.get()), 'Z');
  f.reset();
  fs::remove(p);
}

TEST(Platform, MakeDirAcceptsExisting) {
  fs::path d = scratch("slzpack-plat-mkdir");
  EXPECT_TRUE(plat_make_dir(d.string().c_str()));
  EXPECT_TRUE(plat_make_dir(d.string().c_str()));
  EXPECT_TRUE(fs::is_directory(d));
  fs::remove_all(d);
}

}  // namespace
