// A file synced behind its writer: what the writer wrote reaches the file
// unchanged, and a sync that failed on the way is not forgotten.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/file_io.h"
#include "common/sync_behind.h"
#include "fixtures/bytes.h"
#include "fixtures/test_dir.h"

namespace {

// Blocks until the syncing thread has started its first sync.
void wait_for_a_sync(SyncBehind& s) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.synced > 0) return;
    }
    std::this_thread::yield();
  }
}

TEST(SyncBehind, TheWriterSeeksAndWritesWhileSyncsRun) {
  TestDir dir("sync_behind");
  const std::string path = dir.at("out.bin");
  const Bytes data = pseudo_random_bytes(5 * kSyncBehindStep + 1234, 7);
  FilePtr file = open_file(path, "wb");
  ASSERT_TRUE(file);
  SyncBehind sync;
  sync_behind_start(sync, file.get());
  // Pieces of odd sizes, each reported, with a sync due after a few.
  uint64_t written = 0;
  for (size_t piece = 0; written < data.size(); ++piece) {
    const size_t size = std::min<size_t>(data.size() - written, 100000 + 3 * piece);
    ASSERT_TRUE(write_all(file.get(), std::span(data).subspan(written, size)));
    written += size;
    sync_behind_wrote(sync, written);
    if (piece == 30) wait_for_a_sync(sync);
  }
  // A patch in front, as the container's tables are written last.
  const Bytes patch = bytes_of("patched");
  ASSERT_TRUE(std::fseek(file.get(), 16, SEEK_SET) == 0 && write_all(file.get(), patch));
  EXPECT_TRUE(sync_behind_stop(sync));
  ASSERT_TRUE(close_written(file));
  Bytes expected = data;
  std::copy(patch.begin(), patch.end(), expected.begin() + 16);
  EXPECT_EQ(dir.read("out.bin"), expected);
}

#ifndef _WIN32
// A device takes writes but cannot be synced (the host layer opens no
// device, hence fopen).
TEST(SyncBehind, AFailedSyncIsReportedWhenItStops) {
  FilePtr file(std::fopen("/dev/null", "wb"));
  ASSERT_TRUE(file);
  SyncBehind sync;
  sync_behind_start(sync, file.get());
  const Bytes data(kSyncBehindStep, 1);
  ASSERT_TRUE(write_all(file.get(), data));
  sync_behind_wrote(sync, data.size());
  wait_for_a_sync(sync);
  EXPECT_FALSE(sync_behind_stop(sync));
}
#endif

}  // namespace
