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

class ThreadPool {
 public:
  using Task = std::function<void(std::stop_token)>;

  // One worker per logical processor. Fails when the system refuses a thread.
  static Result<std::unique_ptr<ThreadPool>> build();

  explicit ThreadPool(std::size_t workers);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Queues a task. Tasks given after shutdown are dropped.
  void spawn(Task task);

  // Drops queued tasks, asks running ones to stop through their stop token and waits for
  // them to return.
  void shutdown();

  std::size_t worker_count() const { return workers_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool closed_ = false;
  std::stop_source stop_;
  std::vector<std::thread> workers_;
};

}  // namespace movarin
