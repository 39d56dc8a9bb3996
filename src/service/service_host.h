// The service process: the dispatcher connection, the service main with its status reports
// and runtime of its own, and the control handler that turns STOP into the agent's stop.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.h"
#include "platform/service_manager.h"
#include "runtime/deferred_cancel.h"
#include "runtime/shutdown.h"

namespace movarin {

// Holds the status handle once registration has returned it; shared by the service main
// and the control handler.
struct StatusHandleSlot {
  std::mutex mutex;
  std::optional<platform::StatusHandle> handle;
};

struct ServiceControlContext {
  StopChannel::Sender shutdown_sender;
  std::shared_ptr<StatusHandleSlot> status_handle;
  // Cancels the agent's requests, so that a stop does not wait for the server for long: a
  // pass in flight gets a grace to finish, within the wait hint of the stop report.
  DeferredCancel cancel;
};

// What the handler is registered with; the context is released after STOP, SHUTDOWN or
// PRESHUTDOWN while the registration itself stays valid for later calls.
struct ControlRegistration {
  std::mutex mutex;
  std::optional<ServiceControlContext> context;
};

// `context` is a ControlRegistration.
std::uint32_t handle_service_control(std::uint32_t control, std::uint32_t event_type,
                                     void* event_data, void* context);

void service_main();

Result<void> run_service_dispatcher();

}  // namespace movarin
