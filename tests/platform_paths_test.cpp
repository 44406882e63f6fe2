// Where the root of a path ends, by the Windows rules (checked on every
// host) and by the host's own, and so where the parent directories to make
// and the file name begin.
#include <gtest/gtest.h>

#include <string>

#include "common/paths.h"

namespace {

struct RootCase {
  const char* path;
  size_t root;  // windows_path_root_length
};

const RootCase kWindowsRoots[] = {
    {"", 0},
    {"DATA.BIN", 0},
    {"mods\\DATA.BIN", 0},
    {"\\mods\\DATA.BIN", 1},
    {"/mods/DATA.BIN", 1},
    {"C:", 2},
    {"C:DATA.BIN", 2},
    {"c:\\mods", 3},
    {"C:/mods", 3},
    {"\\\\server\\share\\mods\\DATA.BIN", 15},
    {"\\\\server\\share", 14},
    {"//server/share/DATA.BIN", 15},
    {"\\\\?\\C:\\mods\\DATA.BIN", 7},
    {"\\\\?\\C:", 6},
    {"\\\\.\\C:\\DATA.BIN", 7},
    {"\\\\?\\UNC\\server\\share\\mods\\DATA.BIN", 21},
    {"\\\\?\\unc\\server\\share", 20},
    {"\\\\?\\Volume{0b1c}\\mods\\DATA.BIN", 17},
};

TEST(PlatformPaths, WindowsRootEndsAfterDriveShareOrDevice) {
  for (const RootCase& c : kWindowsRoots) {
    EXPECT_EQ(windows_path_root_length(c.path), c.root) << c.path;
  }
}

TEST(PlatformPaths, FileNameStartsAfterTheRoot) {
  if (kPathSeparator == '\\') {
    EXPECT_EQ(file_name_start("C:DATA.BIN"), 2u);
    EXPECT_EQ(file_name_start("\\\\?\\C:\\DATA.BIN"), 7u);
    EXPECT_EQ(base_name_of("C:DATA.BIN"), "C:DATA");
    EXPECT_EQ(missing_parent_dir("\\\\?\\UNC\\no-such-server\\share\\DATA\\TIM2\\00000.tm2"),
              "\\\\?\\UNC\\no-such-server\\share\\DATA");
  } else {
    // A colon and a backslash are plain bytes of a name.
    EXPECT_EQ(file_name_start("C:DATA.BIN"), 0u);
    EXPECT_EQ(path_root_length("/mods/DATA.BIN"), 1u);
    EXPECT_EQ(path_root_length("C:/mods"), 0u);
    EXPECT_EQ(missing_parent_dir("/no-such-dir-of-the-tests/DATA/00000.tm2"),
              "/no-such-dir-of-the-tests");
  }
}

}  // namespace
