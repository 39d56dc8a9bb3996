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
    workers_.emplace_back([this](std::stop_token stop) { work(stop); });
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
  for (auto& worker : workers_) worker.request_stop();
  workers_.clear();  // joins
}

void ThreadPool::work(std::stop_token stop) {
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task(stop);
  }
}

}  // namespace movarin
