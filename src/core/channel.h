// Unbounded channels between threads: many senders, one receiver. A receive tells "empty"
// from "disconnected" (every sender gone), and a send reports a receiver that is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace movarin {

enum class ReceiveStatus { Value, Empty, Disconnected };

template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    int senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Receiver;

  class Sender {
   public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender& operator=(const Sender&) = delete;
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    ~Sender() { release(); }

    // False when the receiver is gone; the value is dropped.
    bool send(T value) {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
      }
      state_->changed.notify_all();
      return true;
    }

    // Gives up this sending end; the receiver sees "disconnected" once every end is gone.
    void release() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
      }
      state_->changed.notify_all();
      state_.reset();
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }
    void attach() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    // Taking over another channel drops this one first, as destroying it would.
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Receiver() { close(); }

    ReceiveStatus try_receive(T& out) {
      std::lock_guard lock(state_->mutex);
      return take(out);
    }

    // Waits until a value arrives, every sender is gone, or the deadline passes (Empty).
    template <class Clock, class Duration>
    ReceiveStatus receive_until(T& out, std::chrono::time_point<Clock, Duration> deadline) {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait_until(lock, deadline,
                                 [this] { return !state_->queue.empty() || state_->senders == 0; });
      return take(out);
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void close() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    ReceiveStatus take(T& out) {
      if (!state_->queue.empty()) {
        out = std::move(state_->queue.front());
        state_->queue.pop_front();
        return ReceiveStatus::Value;
      }
      return state_->senders == 0 ? ReceiveStatus::Disconnected : ReceiveStatus::Empty;
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace movarin
