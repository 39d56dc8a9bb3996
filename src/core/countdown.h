// A count that threads take down and others wait to reach zero: the end of a fork-join.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace movarin {

// On a mutex and a condition variable rather than std::latch: the latch rests on atomic
// waits, which libstdc++ 12 does not make reliable on Windows.
class Countdown {
 public:
  explicit Countdown(std::size_t count) : count_(count) {}
  Countdown(const Countdown&) = delete;
  Countdown& operator=(const Countdown&) = delete;

  void count_down() {
    std::lock_guard lock(mutex_);
    if (count_ > 0 && --count_ == 0) zero_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  std::size_t count_;
};

}  // namespace movarin
