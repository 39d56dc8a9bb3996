// The deferred cancellation of a stopping agent's requests.
#include "runtime/deferred_cancel.h"

#include <mutex>
#include <system_error>
#include <thread>

namespace movarin {

struct DeferredCancel::State {
  State(std::chrono::steady_clock::duration grace_period, LoopClock& loop_clock,
        std::chrono::steady_clock::duration report_period)
      : grace(grace_period), report_grace(report_period), clock(loop_clock) {}
  ~State() {
    wake.trigger();
    if (timer.joinable()) timer.join();
  }

  void cancel_all() {
    source.request_stop();
    report.request_stop();
  }

  const std::chrono::steady_clock::duration grace;
  const std::chrono::steady_clock::duration report_grace;
  LoopClock& clock;
  std::stop_source source;
  std::stop_source report;
  std::mutex mutex;
  int passes = 0;
  bool stopping = false;
  // Ends the grace early: the pass has ended, or the last copy is going.
  ShutdownFlag wake;
  std::thread timer;
};

DeferredCancel::Pass::Pass(Pass&& other) noexcept : state_(std::move(other.state_)) {}

DeferredCancel::Pass::~Pass() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (--state_->passes > 0 || !state_->stopping) return;
  }
  state_->wake.trigger();
  state_->cancel_all();
}

DeferredCancel::DeferredCancel(std::chrono::steady_clock::duration grace, LoopClock& clock,
                               std::chrono::steady_clock::duration report_grace)
    : state_(std::make_shared<State>(grace, clock, report_grace)) {}

std::stop_token DeferredCancel::token() const {
  return state_->source.get_token();
}

std::stop_token DeferredCancel::report_token() const {
  return state_->report.get_token();
}

void DeferredCancel::request_stop() {
  State& state = *state_;
  {
    std::lock_guard lock(state.mutex);
    if (state.stopping) return;
    state.stopping = true;
    if (state.passes > 0) {
      const SteadyTime deadline = state.clock.now() + state.grace;
      try {
        // The timer holds no copy: the last copy's destructor wakes and joins it.
        state.timer = std::thread([&state, deadline] {
          const auto wait = [&state](SteadyTime until) {
            while (state.clock.now() < until && !state.wake.poll()) {
              state.clock.wait_until(until, state.wake);
            }
          };
          wait(deadline);
          state.source.request_stop();
          wait(deadline + state.report_grace);
          state.report.request_stop();
        });
        return;
      } catch (const std::system_error&) {
        // Without a timer the stop must not wait for a request that may hang: cancel now.
      }
    }
  }
  state.cancel_all();
}

DeferredCancel::Pass DeferredCancel::pass() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->passes;
  }
  return Pass(state_);
}

}  // namespace movarin
