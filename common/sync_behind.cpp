/*
 * The writer reports its total under the mutex, and a thread started at the first full step syncs
 * the file whenever that total is another step ahead. The sync itself runs unlocked, so reports
 * never wait for it. Stopping joins the thread before the file pointer is dropped.
 */
#include "common/sync_behind.h"

#include <system_error>

#include "common/platform.h"

namespace {

void sync_loop(SyncBehind& s) {
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.more.wait(lock, [&] { return s.stopping || s.written >= s.synced + kSyncBehindStep; });
    if (s.stopping) return;
    // Set before the sync: bytes reported while it runs may miss it, so they count towards the
    // next one.
    s.synced = s.written;
    lock.unlock();
    // The stream locks itself: the writer may go on writing meanwhile.
    const bool ok = plat_sync(s.file);
    lock.lock();
    if (!ok) s.failed = true;
  }
}

}  // namespace

SyncBehind::~SyncBehind() { sync_behind_stop(*this); }

void sync_behind_start(SyncBehind& s, FILE* file) {
  sync_behind_stop(s);
  s.file = file;
  s.written = 0;
  s.synced = 0;
  s.stopping = false;
  s.failed = false;
}

void sync_behind_wrote(SyncBehind& s, uint64_t written) {
  if (!s.file) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.written = written;
    wake = written >= s.synced + kSyncBehindStep;
  }
  if (!wake) return;
  if (!s.thread.joinable()) {
    try {
      s.thread = std::thread(sync_loop, std::ref(s));
    } catch (const std::system_error&) {
      // Later reports then return at once.
      s.file = nullptr;  // the final sync does it all
    }
    return;
  }
  s.more.notify_one();
}

bool sync_behind_stop(SyncBehind& s) {
  if (!s.thread.joinable()) {
    s.file = nullptr;
    return !s.failed;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
  }
  s.more.notify_one();
  s.thread.join();
  s.file = nullptr;
  return !s.failed;
}
