// The process's worker pool: what runs "on the runtime" runs on one of its workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/error.h"

namespace movarin {

// Workers start on demand: a task that finds no idle worker starts one, up to the pool's
// size, so a command that hands the pool nothing runs with no thread of it at all.
class ThreadPool {
 public:
  using Task = std::function<void(std::stop_token)>;

  // At most one worker per logical processor.
  static Result<std::unique_ptr<ThreadPool>> build();

  explicit ThreadPool(std::size_t workers);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Queues a task, starting a worker when none is idle. Tasks given after shutdown are
  // dropped. Fails, keeping nothing, only when no worker runs and the system refuses one.
  Result<void> spawn(Task task);

  // Drops queued tasks, asks running ones to stop through their stop token and waits for
  // them to return.
  void shutdown();

  // The most workers the pool runs at once.
  std::size_t worker_count() const { return max_workers_; }
  // The workers started so far.
  std::size_t started_workers();

 private:
  void work();

  const std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::size_t idle_ = 0;
  bool closed_ = false;
  std::stop_source stop_;
  std::vector<std::thread> workers_;
};

}  // namespace movarin
