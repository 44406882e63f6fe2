// The work queue: every job once, results in order, and the bounds on how
// far and how much the workers run ahead of the consumer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "common/work_queue.h"

namespace {

// Some work whose length varies from job to job, so that workers finish out
// of order.
uint64_t busy_work(size_t job) {
  uint64_t x = job + 1;
  for (size_t k = 0; k < 2000 * (job % 7); ++k) x = x * 6364136223846793005u + 1442695040888963407u;
  return x;
}

TEST(WorkQueue, ZeroThreadsMeansOnePerCore) {
  EXPECT_EQ(work_queue_threads(0), plat_allowed_cpu_count());
  EXPECT_EQ(work_queue_threads(1), 1u);
  EXPECT_EQ(work_queue_threads(5), 5u);
}

TEST(WorkQueue, FewerJobsThanThreadsShareTheIdleCores) {
  struct Case {
    unsigned threads;
    size_t jobs;
    unsigned share;
  };
  const Case cases[] = {{8, 1, 8}, {8, 3, 2},  {8, 8, 1}, {8, 20, 1},
                        {1, 1, 1}, {15, 4, 3}, {8, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(work_queue_share(c.threads, c.jobs), c.share)
        << c.threads << " threads, " << c.jobs << " jobs";
  }
  EXPECT_EQ(work_queue_share(0, 1), work_queue_threads(0));
}

class WorkQueueThreads : public testing::TestWithParam<unsigned> {};

// Every job runs once, on a worker of the queue's range, and its result
// comes in order: with the jobs all known at the start, or added one by one
// while earlier ones run and are taken, as a plan adds its files.
void expect_every_job_once_in_order(unsigned threads, bool added_one_by_one) {
  constexpr size_t kJobs = 300;
  std::vector<uint64_t> results(kJobs, 0);
  std::vector<std::atomic<int>> runs(kJobs);
  std::atomic<size_t> bad_worker{0};
  auto run = [&](size_t job, size_t worker) {
    if (worker >= work_queue_threads(threads)) ++bad_worker;
    ++runs[job];
    results[job] = busy_work(job);
  };
  WorkQueue queue;
  size_t taken = 0;
  auto take = [&](size_t until) {
    for (; taken < until; ++taken) {
      work_queue_wait(queue, taken);
      ASSERT_EQ(results[taken], busy_work(taken)) << taken;
      work_queue_release(queue, taken);
    }
  };
  if (added_one_by_one) {
    work_queue_start_open(queue, threads, 1000, run);
    for (size_t job = 0; job < kJobs; ++job) {
      work_queue_add(queue, 1 + job % 3);
      // Now and then the consumer takes what it can, some jobs behind.
      if (job % 37 == 36) take(job - 20);
    }
    work_queue_complete(queue);
  } else {
    work_queue_start(queue, threads, std::vector<uint64_t>(kJobs, 1), 1000, run);
  }
  take(kJobs);
  work_queue_stop(queue);
  for (size_t job = 0; job < kJobs; ++job) EXPECT_EQ(runs[job].load(), 1) << job;
  EXPECT_EQ(bad_worker.load(), 0u);
}

TEST_P(WorkQueueThreads, EveryJobRunsOnceAndResultsComeInOrder) {
  expect_every_job_once_in_order(GetParam(), false);
}

TEST_P(WorkQueueThreads, JobsAddedWhileOthersRunRunOnceInOrder) {
  expect_every_job_once_in_order(GetParam(), true);
}

// Until one job per worker is known, or there will be no more, no job
// starts: a job that starts knows whether it may be one of few.
TEST(WorkQueue, AnOpenQueueHoldsFewJobsUntilItIsComplete) {
  constexpr unsigned kThreads = 4;
  for (size_t count : {size_t{2}, size_t{9}}) {
    std::atomic<size_t> added{0};
    std::atomic<bool> complete{false};
    std::atomic<size_t> started_early{0};
    std::atomic<size_t> ran{0};
    WorkQueue queue;
    work_queue_start_open(queue, kThreads, 0, [&](size_t, size_t) {
      if (!complete && added < kThreads) ++started_early;
      ++ran;
    });
    for (size_t job = 0; job < count; ++job) {
      ++added;
      work_queue_add(queue, 0);
      // Time for a worker that would start too soon to do so.
      for (int k = 0; k < 1000; ++k) std::this_thread::yield();
    }
    complete = true;
    work_queue_complete(queue);
    for (size_t job = 0; job < count; ++job) {
      work_queue_wait(queue, job);
      work_queue_release(queue, job);
    }
    work_queue_stop(queue);
    EXPECT_EQ(started_early.load(), 0u) << count << " jobs";
    EXPECT_EQ(ran.load(), count);
  }
}

// A consumer that waits before the queue is complete lifts the hold.
TEST(WorkQueue, WaitingForAHeldJobRunsIt) {
  int result = 0;
  WorkQueue queue;
  work_queue_start_open(queue, 4, 0, [&](size_t, size_t) { result = 42; });
  work_queue_add(queue, 0);
  work_queue_wait(queue, 0);
  EXPECT_EQ(result, 42);
  work_queue_release(queue, 0);
  work_queue_complete(queue);
  work_queue_stop(queue);
}

// Results travel through a few slots reused round the window: each job's
// own result arrives, in order, however many jobs there are, and a result
// not taken yet is never overwritten by a later job's.
TEST_P(WorkQueueThreads, OrderedResultsReuseAFewSlots) {
  const unsigned threads = GetParam();
  constexpr size_t kJobs = 5000;
  OrderedResults<uint64_t> results;
  ordered_results_start(results, threads, std::vector<uint64_t>(kJobs, 0), 0,
                        [](size_t job, size_t) { return busy_work(job); });
  EXPECT_LE(results.slots.size(), work_queue_window(threads, kJobs));
  for (size_t job = 0; job < kJobs; ++job) {
    ASSERT_EQ(ordered_results_take(results, job), busy_work(job)) << job;
  }
}

INSTANTIATE_TEST_SUITE_P(WorkQueue, WorkQueueThreads, testing::Values(1u, 2u, 3u, 8u));

TEST(WorkQueue, OneThreadRunsEachJobInTheConsumerWhenWaitedFor) {
  std::vector<std::thread::id> ran_on;
  WorkQueue queue;
  work_queue_start(queue, 1, std::vector<uint64_t>(3, 0), 0, [&](size_t, size_t worker) {
    EXPECT_EQ(worker, 0u);
    ran_on.push_back(std::this_thread::get_id());
  });
  EXPECT_TRUE(ran_on.empty());
  work_queue_wait(queue, 0);
  EXPECT_EQ(ran_on.size(), 1u);
  work_queue_release(queue, 0);
  work_queue_wait(queue, 1);
  work_queue_release(queue, 1);
  work_queue_wait(queue, 2);
  work_queue_release(queue, 2);
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

// The consumer is slower than the workers, so they run up against both
// bounds. What the jobs see of the consumer lags behind the queue's own
// count, so a job that broke a bound is always caught and none is blamed
// wrongly.
TEST(WorkQueue, WorkersStayInsideTheWindowAndTheBudget) {
  constexpr unsigned kThreads = 4;
  constexpr uint64_t kBudget = 100;
  std::vector<uint64_t> costs;
  // The budget holds back the first 400 jobs; the rest cost nothing, so only
  // the window holds them back.
  for (size_t job = 0; job < 400; ++job) costs.push_back(job % 50 == 0 ? 250 : 5 + job % 30);
  costs.resize(costs.size() + 4 * work_queue_window(kThreads, 400), 0);
  std::atomic<size_t> released{0};
  std::atomic<uint64_t> in_flight{0};
  std::atomic<size_t> outside_window{0};
  std::atomic<size_t> over_budget{0};
  WorkQueue queue;
  work_queue_start(queue, kThreads, costs, kBudget, [&](size_t job, size_t) {
    if (job >= released.load() + work_queue_window(kThreads, costs.size())) ++outside_window;
    const uint64_t now = in_flight += costs[job];
    // Only a job that ran alone may go past the budget.
    if (now > kBudget && now != costs[job]) ++over_budget;
  });
  for (size_t job = 0; job < costs.size(); ++job) {
    work_queue_wait(queue, job);
    busy_work(job + 5);
    in_flight -= costs[job];
    ++released;
    work_queue_release(queue, job);
  }
  work_queue_stop(queue);
  EXPECT_EQ(outside_window.load(), 0u);
  EXPECT_EQ(over_budget.load(), 0u);
}

// A consumer that fails after a few results stops the queue: the jobs
// already started finish, no more start, and the workers are joined.
TEST(WorkQueue, StoppingEarlyStartsNoMoreJobs) {
  constexpr unsigned kThreads = 4;
  std::atomic<size_t> ran{0};
  WorkQueue queue;
  work_queue_start(queue, kThreads, std::vector<uint64_t>(1000, 1), 1000, [&](size_t job, size_t) {
    busy_work(job);
    ++ran;
  });
  for (size_t job = 0; job < 5; ++job) {
    work_queue_wait(queue, job);
    work_queue_release(queue, job);
  }
  work_queue_stop(queue);
  EXPECT_GE(ran.load(), 5u);
  EXPECT_LE(ran.load(), 5u + work_queue_window(kThreads, 1000));
  EXPECT_TRUE(queue.threads.empty());
}

// A queue left without stopping stops when it goes: nothing runs on after.
TEST(WorkQueue, DestroyedQueueJoinsItsWorkers) {
  std::atomic<size_t> ran{0};
  const size_t jobs = 4 * work_queue_window(3, 3);
  {
    WorkQueue queue;
    work_queue_start(queue, 3, std::vector<uint64_t>(jobs, 1), jobs, [&](size_t job, size_t) {
      busy_work(job);
      ++ran;
    });
    work_queue_wait(queue, 0);
  }
  const size_t after = ran.load();
  EXPECT_LE(after, work_queue_window(3, jobs));
  busy_work(20);
  EXPECT_EQ(ran.load(), after);
}

// Jobs pick scratch memory by their worker index: queues one after another,
// and several at once from consumers of their own, each get every job run
// once, on an index that no other job of the same queue holds meanwhile.
TEST(WorkQueue, AWorkerIndexHoldsOneJobAtATimeInEveryQueue) {
  constexpr size_t kJobs = 200;
  constexpr unsigned kThreads = 4;
  auto run_queues = [&](size_t rounds, std::atomic<size_t>& faults) {
    for (size_t round = 0; round < rounds; ++round) {
      std::vector<std::atomic<int>> runs(kJobs);
      std::vector<std::atomic<int>> on_worker(kThreads);
      OrderedResults<uint64_t> results;
      ordered_results_start(results, kThreads, std::vector<uint64_t>(kJobs, 0), 0,
                            [&](size_t job, size_t worker) {
                              if (worker >= kThreads || on_worker[worker]++ != 0) ++faults;
                              ++runs[job];
                              const uint64_t r = busy_work(job + round);
                              --on_worker[worker];
                              return r;
                            });
      for (size_t job = 0; job < kJobs; ++job) {
        if (ordered_results_take(results, job) != busy_work(job + round)) ++faults;
      }
      work_queue_stop(results.queue);
      for (size_t job = 0; job < kJobs; ++job) {
        if (runs[job].load() != 1) ++faults;
      }
    }
  };
  std::atomic<size_t> faults{0};
  run_queues(20, faults);
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) consumers.emplace_back([&] { run_queues(10, faults); });
  for (std::thread& t : consumers) t.join();
  EXPECT_EQ(faults.load(), 0u);
}

TEST(WorkQueue, NoJobsStartsNoThreads) {
  WorkQueue queue;
  work_queue_start(queue, 8, {}, 0, [](size_t, size_t) { ADD_FAILURE() << "no job to run"; });
  EXPECT_TRUE(queue.threads.empty());
}

}  // namespace
