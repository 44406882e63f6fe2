// A file being written, put on disk behind its writer on a thread of its
// own. The sync that must come before such a file takes its final name then
// finds only the last few hundred KiB still to write, not the whole file,
// and the rest of the wait overlaps the writing. It adds to that sync and
// never stands in for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

// Each sync starts once the writer is this far ahead of the last one. A
// sync takes a few ms whatever it writes, so that they follow one another
// while the writer goes fast, and the one under way at the end, which the
// writer waits for, is short.
constexpr uint64_t kSyncBehindStep = uint64_t{512} << 10;

struct SyncBehind {
  FILE* file = nullptr;  // none: nothing is synced
  std::thread thread;
  std::mutex mutex;
  std::condition_variable more;  // the writer went on, or stops
  uint64_t written = 0;          // what the writer has written so far
  uint64_t synced = 0;           // where the last sync started
  bool stopping = false;
  bool failed = false;  // a sync failed: the file may not be on disk

  SyncBehind() = default;
  SyncBehind(const SyncBehind&) = delete;
  SyncBehind& operator=(const SyncBehind&) = delete;
  ~SyncBehind();
};

// Starts syncing `file`, open for writing, as it grows. The writer reports
// its progress with sync_behind_wrote and stops the syncing before it
// closes the file. The thread starts with the first sync, so that a file
// of less than a step costs none; when none can be had, nothing is synced
// ahead.
void sync_behind_start(SyncBehind& sync, FILE* file);

// The writer has written `written` bytes in all.
void sync_behind_wrote(SyncBehind& sync, uint64_t written);

// Waits for a sync under way and ends the thread; false when any sync
// failed (a host reports a failed write-back only once, so the final sync
// may not see it again).
bool sync_behind_stop(SyncBehind& sync);
