// The nested workflow that demo.sh shows, on the same sample archive: a
// container found inside an archive is taken apart, edited, put together
// and packed back, and the new archive holds the edited resource.
#include <gtest/gtest.h>

#include "e2e/support.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"

namespace {

TEST(NestedWorkflow, AnEditedResourceOfAContainerEntryReachesTheNewArchive) {
  ScratchDir dir;
  ASSERT_TRUE(write_sample_archive(dir.path().string()));
  ASSERT_EQ(dir.run({"unpack", "DATA.BIN", "DATA.TBL"}).status, 0);

  // The sample's entry 2 is a real container: unmglk takes it apart.
  RunResult r = dir.run({"unmglk", "DATA/MGLK/00002.mglk"});
  ASSERT_EQ(r.status, 0) << r.out;
  for (const auto& [suffix, content] : sample_container_resources()) {
    EXPECT_EQ(dir.read("DATA/MGLK/00002/00002_" + suffix), content) << suffix;
  }

  Bytes edited = dir.read("DATA/MGLK/00002/00002_00.tm2");
  put_text(edited, "edited");
  dir.write("DATA/MGLK/00002/00002_00.tm2", edited);
  ASSERT_EQ(dir.run({"mglk", "DATA/MGLK/00002.mglk"}).status, 0);
  dir.write("DATA_FILES/00002.mglk", dir.read("DATA/MGLK/00002.mglk"));

  r = dir.run({"check", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out,
            "\n+ DATA_FILES/00002.mglk: entry 2, re-encoded with SLZ type 1"
            "\nDATA_FILES: taken 1, not taken 0"
            "\nDATA.BIN: entries 9, unreadable 0, SLZ streams 3, damaged 0\n");
  EXPECT_EQ(r.status, 0);
  r = dir.run({"pack", "DATA.BIN", "DATA.TBL"});
  EXPECT_EQ(r.out, "\nPlease wait...\n\n+ DATA_FILES/00002.mglk\n");
  ASSERT_EQ(r.status, 0);

  ASSERT_EQ(dir.run({"unpack", "new_DATA.BIN", "new_DATA.TBL"}).status, 0);
  EXPECT_EQ(dir.read("new_DATA/MGLK/00002.mglk"), dir.read("DATA/MGLK/00002.mglk"));
  ASSERT_EQ(dir.run({"unmglk", "new_DATA/MGLK/00002.mglk"}).status, 0);
  EXPECT_EQ(dir.read("new_DATA/MGLK/00002/00002_00.tm2"), edited);
}

}  // namespace
