/*
 * Checks ThreadPool: tasks run on at most the pool's size of workers. Workers start lazily, one
 * for each task that finds every started worker busy. shutdown() requests a stop through each
 * task's stop_token and discards queued tasks. Countdown latches keep each test waiting until
 * tasks reach known points, rather than sleeping.
 */
#include "core/thread_pool.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include "core/countdown.h"

namespace movarin {
namespace {

TEST(ThreadPoolTest, RunsTasksOnWorkers) {
  ThreadPool pool(3);
  Countdown done(10);
  std::atomic<int> count{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.spawn([&](std::stop_token) {
      ++count;
      done.count_down();
    }));
  }
  done.wait();
  EXPECT_EQ(count, 10);
  // Workers that were started but not needed are not required; only the upper bound of 3 holds.
  EXPECT_LE(pool.started_workers(), 3u);
}

TEST(ThreadPoolTest, ShutdownStopsRunningTasksAndDropsQueuedOnes) {
  ThreadPool pool(1);
  Countdown started(1);
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> queued_ran{false};
  // With one worker, this task occupies it until a stop is requested, so the second task has to
  // stay queued.
  ASSERT_TRUE(pool.spawn([&](std::stop_token stop) {
    started.count_down();
    while (!stop.stop_requested()) std::this_thread::yield();
    saw_stop = true;
  }));
  ASSERT_TRUE(pool.spawn([&](std::stop_token) { queued_ran = true; }));
  started.wait();
  pool.shutdown();
  // Checked right after shutdown() returns, which shows that shutdown waits for the running task
  // to see the stop and finish.
  EXPECT_TRUE(saw_stop);
  EXPECT_FALSE(queued_ran);
  // spawn still reports success after shutdown, but the task is never run.
  EXPECT_TRUE(pool.spawn([&](std::stop_token) { queued_ran = true; }));  // after shutdown: dropped
  EXPECT_FALSE(queued_ran);
}

TEST(ThreadPoolTest, BuildsOneWorkerPerLogicalProcessor) {
  auto pool = ThreadPool::build();
  ASSERT_TRUE(pool);
  // hardware_concurrency may return 0, so the expected count is raised to at least 1.
  EXPECT_EQ((*pool)->worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(ThreadPoolTest, StartsNoWorkerUntilGivenATask) {
  auto pool = ThreadPool::build();
  ASSERT_TRUE(pool);
  EXPECT_EQ((*pool)->started_workers(), 0u);
  (*pool)->shutdown();  // with nothing started, returns at once
  EXPECT_EQ((*pool)->started_workers(), 0u);
}

// Each task that finds every started worker busy starts one more, up to the pool's size;
// the rest wait in the queue.
TEST(ThreadPoolTest, StartsAWorkerPerBusyTaskUpToItsSize) {
  ThreadPool pool(3);
  Countdown release(1);
  Countdown first(1);
  ASSERT_TRUE(pool.spawn([&](std::stop_token) {
    first.count_down();
    release.wait();
  }));
  first.wait();
  EXPECT_EQ(pool.started_workers(), 1u);

  Countdown others(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.spawn([&](std::stop_token) {
      if (++ran <= 2) others.count_down();
      release.wait();
    }));
  }
  others.wait();
  // The first task holds one worker. The next two each start a worker, reaching the size of 3. The
  // last two find no free worker and none left to start.
  EXPECT_EQ(pool.started_workers(), 3u);
  EXPECT_EQ(ran, 2);  // the other two wait for a free worker
  release.count_down();
  pool.shutdown();
  // Once shutdown returns, every started worker has been let go, and the count goes back to 0.
  EXPECT_EQ(pool.started_workers(), 0u);
}

}  // namespace
}  // namespace movarin
