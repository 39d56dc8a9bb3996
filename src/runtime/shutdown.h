// Shutdown sources of the agent loop, and the clock it reads its intervals from.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/channel.h"

namespace movarin {

using SteadyTime = std::chrono::steady_clock::time_point;

// A one-shot wait that completes when the loop must stop.
class ShutdownSource {
 public:
  virtual ~ShutdownSource() = default;
  // True once the source has completed; never blocks.
  virtual bool poll() = 0;
  // Waits until the source completes or the deadline passes; true when it completed.
  virtual bool wait_until(SteadyTime deadline) = 0;
};

// A source completed by `trigger`, from any thread.
class ShutdownFlag : public ShutdownSource {
 public:
  void trigger();
  bool poll() override;
  bool wait_until(SteadyTime deadline) override;

 private:
  std::mutex mutex_;
  std::condition_variable fired_changed_;
  bool fired_ = false;
};

// Completes at the first Ctrl-C after it is first polled. If the listener cannot be
// installed, it completes at once, as if Ctrl-C had been pressed.
class CtrlCShutdown : public ShutdownSource {
 public:
  bool poll() override;
  bool wait_until(SteadyTime deadline) override;

 private:
  void install();
  std::shared_ptr<ShutdownFlag> flag_ = std::make_shared<ShutdownFlag>();
  bool installed_ = false;
};

std::unique_ptr<ShutdownSource> ctrl_c_shutdown();

// The service's stop channel: a message, or every sender gone, completes it.
struct StopMessage {};
using StopChannel = Channel<StopMessage>;

class ServiceShutdown : public ShutdownSource {
 public:
  explicit ServiceShutdown(StopChannel::Receiver receiver) : receiver_(std::move(receiver)) {}
  bool poll() override;
  bool wait_until(SteadyTime deadline) override;

 private:
  std::optional<StopChannel::Receiver> receiver_;
};

std::unique_ptr<ShutdownSource> service_shutdown_signal(StopChannel::Receiver receiver);

// The time the loop reads. Tests give one that runs faster than the wall clock.
class LoopClock {
 public:
  virtual ~LoopClock() = default;
  virtual SteadyTime now() = 0;
  // One second of the loop's periods in this clock's time.
  virtual std::chrono::steady_clock::duration second() { return std::chrono::seconds(1); }
  // Waits until `deadline` unless `shutdown` completes first.
  virtual void wait_until(SteadyTime deadline, ShutdownSource& shutdown) {
    shutdown.wait_until(deadline);
  }
};

LoopClock& system_loop_clock();

}  // namespace movarin
