// A bounded pool of threads that runs numbered jobs ahead of one consumer,
// which takes their results strictly in job order. The modes use it to
// encode or extract on every core while their files and messages stay in
// the order of a one-thread run.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

struct WorkQueue {
  // Runs job k on worker w (0..threads-1; 0 when the consumer runs it); it
  // leaves its result where the consumer finds it (job k's own slot) and
  // prints nothing. No two jobs run on one worker at once, so w can pick
  // scratch memory that the jobs reuse.
  std::function<void(size_t job, size_t worker)> run;
  // The bytes job k holds from its start until it is released.
  std::vector<uint64_t> costs;
  uint64_t budget = 0;  // the most bytes in flight, unless one job alone needs more
  size_t window = 0;    // the most jobs started and not yet released

  std::vector<std::thread> threads;  // none: the consumer runs each job itself
  std::mutex mutex;
  std::condition_variable finished;  // a job is done
  std::condition_variable room;      // a job was released, or the queue stops
  std::vector<uint8_t> done;
  size_t next_job = 0;  // the next job to start
  size_t released = 0;  // jobs 0..released-1 are released
  // The job the consumer sleeps on, SIZE_MAX when it does not: a worker
  // wakes it only for that one, not for every job that ends ahead of it.
  size_t awaited = SIZE_MAX;
  uint64_t in_flight = 0;
  bool stopping = false;
  // Every job is in `costs`; else the consumer adds them as it learns of
  // them (work_queue_add) and says when there are no more.
  bool complete = true;
  // While incomplete, no job starts before there are this many: a job that
  // may turn out to be one of few can then be given a share of the idle
  // cores, which only the complete count tells.
  size_t hold_below = 0;

  WorkQueue() = default;
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  ~WorkQueue();
};

// The number of threads for a request: 0 asks for one per CPU the process
// may use (plat_allowed_cpu_count); at least 1.
unsigned work_queue_threads(unsigned requested);

// How many threads each of `jobs` jobs may use inside itself when a queue of
// `threads` (as work_queue_threads gives it) runs them: with fewer jobs than
// threads the cores left idle are shared out among the jobs; at least 1.
unsigned work_queue_share(unsigned threads, size_t jobs);

// Starts `threads` (as work_queue_threads gives it) workers for jobs
// 0..costs.size()-1, at most work_queue_window of them started ahead of the
// consumer and at most `budget` bytes of them in flight. With one thread no
// worker is started: each job runs in the consumer's work_queue_wait, which
// is exactly a one-thread run.
void work_queue_start(WorkQueue& queue, unsigned threads, std::vector<uint64_t> costs,
                      uint64_t budget, std::function<void(size_t job, size_t worker)> run);

// The same for jobs not yet known: none at first, each added by the
// consumer with work_queue_add, and work_queue_complete once there are no
// more. The window is that of an unbounded number of jobs, and no job
// starts while fewer than one per worker are known and more may come,
// until the consumer waits for one.
void work_queue_start_open(WorkQueue& queue, unsigned threads, uint64_t budget,
                           std::function<void(size_t job, size_t worker)> run);

// Adds the next job, which holds `cost` bytes; the consumer's call only.
void work_queue_add(WorkQueue& queue, uint64_t cost);

// No job is added after this one: workers left without one end.
void work_queue_complete(WorkQueue& queue);

// Blocks until job `job` is done. Jobs are waited for in order, each one
// released before the next is waited for. Its result may be read once this
// returns.
void work_queue_wait(WorkQueue& queue, size_t job);

// Job `job`'s result has been taken and freed: lets the workers go further.
void work_queue_release(WorkQueue& queue, size_t job);

// Lets running jobs finish, starts no more, joins the workers. A consumer
// that stops early (a failure) calls this, or leaves it to the destructor.
void work_queue_stop(WorkQueue& queue);

// Runs jobs 0..jobs-1 on `threads` threads (as work_queue_start, with no
// budget) and returns when every one is done: for jobs whose results go to
// places of their own and need no order.
void work_queue_run_all(unsigned threads, size_t jobs,
                        std::function<void(size_t job, size_t worker)> run);

// Results of numbered jobs that a WorkQueue runs ahead, taken by the one
// consumer strictly in job order: each job fills its own slot, and the
// consumer waits for it, moves the result out, frees the slot and releases
// the job before it takes the next.
// Jobs each thread may run ahead of the consumer. One slow job, or a worker
// the host puts aside for a while on a busy machine, holds the consumer up:
// the other workers go on only as far as the window reaches, and thousands
// of small jobs (a millisecond each) need many to bridge a few
// milliseconds. The budget, not the window, bounds their memory.
constexpr size_t kWorkQueueAheadPerThread = 32;

// The most jobs a queue of `threads` (as work_queue_threads gives it) has
// started and not yet released, when it runs `jobs` jobs:
// kWorkQueueAheadPerThread for each thread that has a job.
size_t work_queue_window(unsigned threads, size_t jobs);

template <typename Result>
struct OrderedResults {
  // Job k's result is in slot k % slots.size(): no more jobs than the
  // queue's window are started and not yet taken, so a run of a million
  // jobs holds a few results, not a million.
  std::vector<Result> slots;
  // An allocation failure inside a job, handed to the consumer: a thread may
  // not end on an exception, and the consumer's run ends as if it had failed
  // to allocate itself.
  std::vector<std::exception_ptr> no_memory;
  // Last, so that it stops its workers before the slots they fill go.
  WorkQueue queue;
};

// The job a queue runs for `run(job, worker)`: its result into the job's
// slot, or the allocation failure that stopped it.
template <typename Result, typename Run>
std::function<void(size_t, size_t)> ordered_results_job(OrderedResults<Result>& r, Run run) {
  return [&r, run = std::move(run)](size_t job, size_t worker) {
    try {
      r.slots[job % r.slots.size()] = run(job, worker);
    } catch (const std::bad_alloc&) {
      r.no_memory[job % r.slots.size()] = std::current_exception();
    }
  };
}

// Starts jobs 0..costs.size()-1 as work_queue_start does; `run(job, worker)`
// returns job's result.
template <typename Result, typename Run>
void ordered_results_start(OrderedResults<Result>& r, unsigned threads, std::vector<uint64_t> costs,
                           uint64_t budget, Run run) {
  work_queue_stop(r.queue);
  const size_t slots = std::min(costs.size(), work_queue_window(threads, costs.size()));
  r.slots.assign(slots, Result{});
  r.no_memory.assign(slots, nullptr);
  work_queue_start(r.queue, threads, std::move(costs), budget,
                   ordered_results_job(r, std::move(run)));
}

// The same for jobs added later, as work_queue_start_open does.
template <typename Result, typename Run>
void ordered_results_start_open(OrderedResults<Result>& r, unsigned threads, uint64_t budget,
                                Run run) {
  work_queue_stop(r.queue);
  const size_t slots = work_queue_window(threads, SIZE_MAX);
  r.slots.assign(slots, Result{});
  r.no_memory.assign(slots, nullptr);
  work_queue_start_open(r.queue, threads, budget, ordered_results_job(r, std::move(run)));
}

// Job `job`'s result, once it is done; the next call takes job + 1.
template <typename Result>
Result ordered_results_take(OrderedResults<Result>& r, size_t job) {
  work_queue_wait(r.queue, job);
  const size_t slot = job % r.slots.size();
  Result result = std::move(r.slots[slot]);
  r.slots[slot] = Result{};
  std::exception_ptr no_memory = std::exchange(r.no_memory[slot], nullptr);
  work_queue_release(r.queue, job);
  if (no_memory) std::rethrow_exception(no_memory);
  return result;
}
