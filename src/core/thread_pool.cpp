// The worker pool.
#include "core/thread_pool.h"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

namespace movarin {

Result<std::unique_ptr<ThreadPool>> ThreadPool::build() {
  return std::make_unique<ThreadPool>(std::max(1u, std::thread::hardware_concurrency()));
}

ThreadPool::ThreadPool(std::size_t workers) : max_workers_(std::max<std::size_t>(1, workers)) {}

ThreadPool::~ThreadPool() {
  shutdown();
}

Result<void> ThreadPool::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    queue_.push_back(std::move(task));
    // Queued tasks that no idle worker will take each deserve a worker of their own.
    if (idle_ < queue_.size() && workers_.size() < max_workers_) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error& error) {
        // With a worker running the task waits its turn; with none it would never run.
        if (workers_.empty()) {
          queue_.pop_back();
          return fail(
              fmt::format("{} (os error {})", error.code().message(), error.code().value()));
        }
      }
    }
  }
  wake_.notify_one();
  return {};
}

std::size_t ThreadPool::started_workers() {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void ThreadPool::shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    workers.swap(workers_);
  }
  stop_.request_stop();
  wake_.notify_all();
  for (auto& worker : workers) worker.join();
}

// A plain condition variable and a flag rather than a stop-token wait: libstdc++ 12 builds
// the latter on atomic waits, which lose wake-ups on Windows.
void ThreadPool::work() {
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task(stop_.get_token());
  }
}

}  // namespace movarin
