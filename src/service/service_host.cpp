// The service process, between the service control manager and the service agent.
#include "service/service_host.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fmt/format.h>

#include "core/text.h"
#include "core/thread_pool.h"
#include "runtime/agent_loop.h"
#include "service/service_control.h"

namespace movarin {
namespace {

namespace p = platform;

// Every report names the service as running in a process of its own; the other five values pass
// through unchanged.
p::ServiceStatus report(std::uint32_t state, std::uint32_t accepted, std::uint32_t exit_code,
                        std::uint32_t checkpoint, std::uint32_t wait_hint_ms) {
  return {p::kServiceWin32OwnProcess, state, accepted, exit_code, checkpoint, wait_hint_ms};
}

// The running report declares STOP as the one control it accepts, with no checkpoint and no wait
// hint.
const p::ServiceStatus kRunningReport = report(p::kServiceRunning, p::kServiceAcceptStop, 0, 0, 0);
constexpr std::chrono::milliseconds kStopWaitHint{10000};
// The agent's pass in flight may run on after a stop; the manager must not give up on the
// service meanwhile.
static_assert(kStopGrace < kStopWaitHint);
// Stop pending with checkpoint 1 and a 10000 ms wait hint, the time the manager is asked to wait
// while the agent's pass in flight ends.
const p::ServiceStatus kStopRequestedReport =
    report(p::kServiceStopPending, 0, 0, 1, static_cast<std::uint32_t>(kStopWaitHint.count()));

// The ended report is made under the slot's lock after the slot is emptied, so that no
// stop-requested report of the handler can come after it.
Result<void> report_ended(StatusHandleSlot& slot, p::StatusHandle handle, bool failed) {
  // The handler reports stop pending only while it holds this lock and finds a handle in the slot,
  // so emptying the slot first keeps any such report from following the stopped one.
  std::lock_guard lock(slot.mutex);
  slot.handle.reset();
  return p::set_service_status(handle, report(p::kServiceStopped, 0, failed ? 1 : 0, 0, 0));
}

// Cancels the agent's requests and drops the context under the registration lock; when the context
// is already gone, a second call does nothing.
void release(ControlRegistration& registration) {
  std::lock_guard lock(registration.mutex);
  if (!registration.context) return;
  registration.context->cancel.request_stop();
  registration.context.reset();
}

// The context goes in before the handler is registered, so a STOP that arrives at once already
// finds the stop sender and the cancel.
Result<void> run_service(ControlRegistration& registration) {
  auto [sender, receiver] = StopChannel::create();
  auto slot = std::make_shared<StatusHandleSlot>();
  DeferredCancel cancel;
  {
    std::lock_guard lock(registration.mutex);
    registration.context.emplace(ServiceControlContext{std::move(sender), slot, cancel});
  }
  auto handle = p::register_control_handler(kServiceName, handle_service_control, &registration);
  if (!handle) {
    release(registration);
    return std::unexpected(
        std::move(handle.error())
            .with_context("Unable to register the Movarin service control handler."));
  }
  {
    // The handle is published only after registration returns; until then the handler sends the
    // stop message but makes no status report.
    std::lock_guard lock(slot->mutex);
    slot->handle = *handle;
  }
  if (auto running = p::set_service_status(*handle, kRunningReport); !running) {
    return with_context(std::move(running), "Unable to publish Movarin service running status.");
  }

  // A failure here comes after the running report, so a stopped report with exit code 1 goes out
  // before returning.
  auto runtime = ThreadPool::build();
  if (!runtime) {
    // Running was reported already; the manager must still see the service end.
    (void)report_ended(*slot, *handle, true);
    return std::unexpected(std::move(runtime.error())
                               .with_context("Unable to build the asynchronous runtime for the "
                                             "Movarin service."));
  }

  // These locals are captured by reference; the wait below keeps them alive until the task has
  // stored its outcome.
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<Result<void>> outcome;
  auto shared_receiver = std::make_shared<StopChannel::Receiver>(std::move(receiver));
  // The task runs the agent until the stop message or its own failure, stores the result and wakes
  // the waiter below.
  auto spawned = (*runtime)->spawn([&, shared_receiver](std::stop_token) {
    Result<void> result = run_service_agent(std::move(*shared_receiver), cancel);
    std::lock_guard lock(mutex);
    outcome.emplace(std::move(result));
    finished.notify_all();
  });
  // When spawning fails, the error becomes the outcome, so the wait below returns at once.
  if (!spawned) {
    std::lock_guard lock(mutex);
    outcome.emplace(std::unexpected(std::move(spawned.error())
                                        .with_context("Unable to build the asynchronous runtime "
                                                      "for the Movarin service.")));
  }
  Result<void> result = [&] {
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return outcome.has_value(); });
    return std::move(*outcome);
  }();

  // A failed run reports exit code 1 and a clean one reports 0; an error from this report replaces
  // a successful result.
  if (auto ended = report_ended(*slot, *handle, !result); !ended) {
    result = with_context(std::move(ended), "Unable to publish Movarin service stopped status.");
  }
  (*runtime)->shutdown();
  return result;
}

}  // namespace

// Lock order is the registration lock, then the slot lock; report_ended takes only the slot lock,
// so the two never wait on each other in reverse.
std::uint32_t handle_service_control(std::uint32_t control, std::uint32_t, void*, void* context) {
  auto& registration = *static_cast<ControlRegistration*>(context);
  std::uint32_t answer = p::kErrorCallNotImplemented;
  if (control == p::kControlStop) {
    std::lock_guard lock(registration.mutex);
    if (registration.context) {
      (void)registration.context->shutdown_sender.send(StopMessage{});
      StatusHandleSlot& slot = *registration.context->status_handle;
      std::lock_guard slot_lock(slot.mutex);
      if (slot.handle) (void)p::set_service_status(*slot.handle, kStopRequestedReport);
    }
    answer = 0;
  } else if (control == p::kControlInterrogate) {
    answer = 0;
  }
  // SHUTDOWN and PRESHUTDOWN send no stop message themselves; releasing the context cancels the
  // agent's requests and drops the stop sender.
  if (control == p::kControlStop || control == p::kControlShutdown ||
      control == p::kControlPreshutdown) {
    release(registration);
  }
  return answer;
}

void service_main() {
  // The system may call the handler until the process ends, so its registration outlives
  // this call.
  static ControlRegistration registration;
  // A failure is written to stderr as its whole context chain, with control characters escaped.
  if (auto result = run_service(registration); !result) {
    fmt::print(stderr, "Movarin service failed: {}\n",
               escape_controls(result.error().chain_text()));
    std::fflush(stderr);
  }
}

Result<void> run_service_dispatcher() {
  return with_context(p::run_control_dispatcher(kServiceName, service_main),
                      "Unable to start the Windows service dispatcher.");
}

}  // namespace movarin
