// Shutdown sources.
#include "runtime/shutdown.h"

#include "platform/console_signal.h"

namespace movarin {

void ShutdownFlag::trigger() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter between its predicate check and its sleep cannot miss
    // it; the notify comes after unlocking.
    fired_ = true;
  }
  fired_changed_.notify_all();
}

bool ShutdownFlag::poll() {
  std::lock_guard lock(mutex_);
  return fired_;
}

bool ShutdownFlag::wait_until(SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; at the deadline it returns `fired_`, so a
  // trigger that came in time still reads true.
  return fired_changed_.wait_until(lock, deadline, [this] { return fired_; });
}

void CtrlCShutdown::install() {
  // Installed lazily, once, on the first poll or wait; later calls only read the flag.
  if (installed_) return;
  installed_ = true;
  // The flag outlives this source: the listener stays for the life of the process.
  auto listened = platform::listen_for_interrupt([flag = flag_] { flag->trigger(); });
  // When no listener can be set up, the flag fires at once, so the loop stops instead of running
  // without Ctrl-C.
  if (!listened) flag_->trigger();
}

bool CtrlCShutdown::poll() {
  install();
  return flag_->poll();
}

bool CtrlCShutdown::wait_until(SteadyTime deadline) {
  install();
  return flag_->wait_until(deadline);
}

std::unique_ptr<ShutdownSource> ctrl_c_shutdown() {
  return std::make_unique<CtrlCShutdown>();
}

bool ServiceShutdown::poll() {
  // After completion the receiver is gone, so every later call answers true without touching the
  // channel.
  if (!receiver_) return true;
  StopMessage message;
  // Any status other than Empty, a message or every sender gone, completes the source.
  if (receiver_->try_receive(message) == ReceiveStatus::Empty) return false;
  receiver_.reset();  // completed: the receiving end is released
  return true;
}

bool ServiceShutdown::wait_until(SteadyTime deadline) {
  if (!receiver_) return true;
  StopMessage message;
  if (receiver_->receive_until(message, deadline) == ReceiveStatus::Empty) return false;
  receiver_.reset();
  return true;
}

std::unique_ptr<ShutdownSource> service_shutdown_signal(StopChannel::Receiver receiver) {
  return std::make_unique<ServiceShutdown>(std::move(receiver));
}

LoopClock& system_loop_clock() {
  struct SystemClock : LoopClock {
    SteadyTime now() override { return std::chrono::steady_clock::now(); }
  };
  // A function-local static, so every caller shares one clock that is built once.
  static SystemClock clock;
  return clock;
}

}  // namespace movarin
