// The cancellation of a stopping agent's requests: at once while the agent is between
// passes, after a grace while a heartbeat or command pass is running.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "runtime/shutdown.h"

namespace movarin {

// How long a pass in flight may go on after a stop. It stays inside the 10-second wait hint
// that the service reports with its stop, so that the service manager still sees the
// service end in time.
inline constexpr std::chrono::seconds kStopGrace{8};

// How long after the grace the report of a command cut short may still take: the server must
// hear that the command was stopped, or it stays acknowledged for good. Grace and this time
// together stay inside the wait hint as well.
inline constexpr std::chrono::milliseconds kReportGrace{1500};

// A stop that does not cut a pass short: a command acknowledged just before the stop is still
// run and completed, so that it does not stay acknowledged on the server for good. Copies
// share one state, like std::stop_source; the loop's requests read `token()`.
class DeferredCancel {
  struct State;

 public:
  // Marks a heartbeat or command pass in flight while it lives.
  class Pass {
   public:
    Pass(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass();

   private:
    friend class DeferredCancel;
    explicit Pass(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // `clock` must outlive every copy.
  explicit DeferredCancel(std::chrono::steady_clock::duration grace = kStopGrace,
                          LoopClock& clock = system_loop_clock(),
                          std::chrono::steady_clock::duration report_grace = kReportGrace);

  std::stop_token token() const;
  // For the completion of a command: cancelled `kReportGrace` after `token()` when the grace
  // cut a pass short, together with it otherwise.
  std::stop_token report_token() const;

  // Cancels at once when no pass is running; otherwise when the pass ends or the grace has
  // passed, whichever comes first (the report token then later still). Later calls change
  // nothing.
  void request_stop();

  // Work started after a stop meets a token that is already cancelled, so that no new
  // command is acknowledged once the agent is stopping.
  [[nodiscard]] Pass pass();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace movarin
