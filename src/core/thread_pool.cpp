// The worker pool.
#include "core/thread_pool.h"

#include <fmt/format.h>
#include <system_error>

namespace movarin {

Result<std::unique_ptr<ThreadPool>> ThreadPool::build() {
  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  try {
    return std::make_unique<ThreadPool>(workers);
  } catch (const std::system_error& error) {
    return fail(fmt::format("{} (os error {})", error.code().message(), error.code().value()));
  }
}

ThreadPool::ThreadPool(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { work(); });
  }
}

ThreadPool::~ThreadPool() {
  shutdown();
}

void ThreadPool::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  stop_.request_stop();
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

// A plain condition variable and a flag rather than a stop-token wait: libstdc++ 12 builds
// the latter on atomic waits, which lose wake-ups on Windows.
void ThreadPool::work() {
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task(stop_.get_token());
  }
}

}  // namespace movarin
