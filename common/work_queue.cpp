#include "common/work_queue.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/fault_point.h"
#include "common/platform.h"

namespace {

// Job `next_job` may start: it lies inside the window, and it fits the
// budget or nothing else is in flight (so that a job larger than the budget
// still runs, alone).
bool may_start(const WorkQueue& q) {
  if (q.next_job >= q.costs.size() || q.next_job >= q.released + q.window) return false;
  if (!q.complete && q.costs.size() < q.hold_below) return false;
  return q.in_flight == 0 || q.in_flight + q.costs[q.next_job] <= q.budget;
}

void worker(WorkQueue& q, size_t index) {
  std::unique_lock<std::mutex> lock(q.mutex);
  for (;;) {
    // No job left ends a worker only once no more can come.
    const auto no_more = [&] { return q.complete && q.next_job >= q.costs.size(); };
    q.room.wait(lock, [&] { return q.stopping || no_more() || may_start(q); });
    if (q.stopping || no_more()) return;
    const size_t job = q.next_job++;
    q.in_flight += q.costs[job];
    // Wakes one more worker when there is more to start, rather than all of
    // them on every release: thousands of small jobs would otherwise keep
    // every thread waking only to find nothing to do.
    if (may_start(q)) q.room.notify_one();
    lock.unlock();
    q.run(job, index);
    lock.lock();
    q.done[job] = 1;
    if (job == q.awaited) q.finished.notify_one();  // only the consumer waits
  }
}

}  // namespace

WorkQueue::~WorkQueue() { work_queue_stop(*this); }

unsigned work_queue_threads(unsigned requested) {
  // A fault test counts host calls: one thread keeps their order.
  if (fault_point_active()) return 1;
  if (requested == 0) requested = plat_allowed_cpu_count();
  return std::max(requested, 1u);
}

unsigned work_queue_share(unsigned threads, size_t jobs) {
  const unsigned all = work_queue_threads(threads);
  if (jobs == 0 || jobs >= all) return 1;
  return static_cast<unsigned>(all / jobs);
}

size_t work_queue_window(unsigned threads, size_t jobs) {
  return kWorkQueueAheadPerThread *
         std::max<size_t>(std::min<size_t>(work_queue_threads(threads), jobs), 1);
}

namespace {

// Starts the queue over `q.costs` with up to `workers` workers.
void start_workers(WorkQueue& q, size_t workers, uint64_t budget,
                   std::function<void(size_t job, size_t worker)> run) {
  q.run = std::move(run);
  q.budget = budget;
  q.done.assign(q.costs.size(), 0);
  q.next_job = 0;
  q.released = 0;
  q.awaited = SIZE_MAX;
  q.in_flight = 0;
  q.stopping = false;
  q.hold_below = q.complete ? 0 : workers;
  if (workers <= 1) return;
  q.threads.reserve(workers);
  for (size_t k = 0; k < workers; ++k) {
    // A host out of threads makes std::thread throw: the jobs then run on
    // the workers there are, or on the consumer when there are none.
    try {
      q.threads.emplace_back(worker, std::ref(q), k);
    } catch (const std::system_error&) {
      break;
    }
  }
}

}  // namespace

void work_queue_start(WorkQueue& q, unsigned threads, std::vector<uint64_t> costs, uint64_t budget,
                      std::function<void(size_t job, size_t worker)> run) {
  work_queue_stop(q);
  q.costs = std::move(costs);
  q.complete = true;
  q.window = work_queue_window(threads, q.costs.size());
  start_workers(q, std::min<size_t>(work_queue_threads(threads), q.costs.size()), budget,
                std::move(run));
}

void work_queue_start_open(WorkQueue& q, unsigned threads, uint64_t budget,
                           std::function<void(size_t job, size_t worker)> run) {
  work_queue_stop(q);
  q.costs.clear();
  q.complete = false;
  q.window = work_queue_window(threads, SIZE_MAX);
  start_workers(q, work_queue_threads(threads), budget, std::move(run));
}

void work_queue_add(WorkQueue& q, uint64_t cost) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.costs.push_back(cost);
    q.done.push_back(0);
    wake = may_start(q);
  }
  if (wake) q.room.notify_one();
}

void work_queue_complete(WorkQueue& q) {
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.complete = true;
  }
  q.room.notify_all();
}

void work_queue_wait(WorkQueue& q, size_t job) {
  if (q.threads.empty()) {
    while (q.next_job <= job) q.run(q.next_job++, 0);
    return;
  }
  std::unique_lock<std::mutex> lock(q.mutex);
  if (q.done[job] != 0) return;
  // A consumer that waits needs its results now, however few jobs it knows.
  if (q.hold_below > 0) {
    q.hold_below = 0;
    q.room.notify_all();
  }
  q.awaited = job;
  q.finished.wait(lock, [&] { return q.done[job] != 0; });
  q.awaited = SIZE_MAX;
}

void work_queue_release(WorkQueue& q, size_t job) {
  if (q.threads.empty()) return;  // nothing is counted when the consumer runs every job
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.in_flight -= q.costs[job];
    q.released = job + 1;
  }
  q.room.notify_one();
}

void work_queue_run_all(unsigned threads, size_t jobs,
                        std::function<void(size_t job, size_t worker)> run) {
  WorkQueue queue;
  work_queue_start(queue, threads, std::vector<uint64_t>(jobs, 0), 0, std::move(run));
  for (size_t job = 0; job < jobs; ++job) {
    work_queue_wait(queue, job);
    work_queue_release(queue, job);
  }
}

void work_queue_stop(WorkQueue& q) {
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.stopping = true;
  }
  q.room.notify_all();
  for (std::thread& t : q.threads) t.join();
  q.threads.clear();
}
