// The agent loop: identity refresh, then one heartbeat and command pass (once) or both on
// their intervals until shutdown, a restart request or a failed save (continuous).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "runtime/deferred_cancel.h"
#include "runtime/shutdown.h"
#include "store/config.h"

namespace movarin {

inline constexpr std::uint64_t kMinimumPeriodSeconds = 5;
inline constexpr std::chrono::seconds kRegistrationRetry{15};

// max(configured, 5) seconds.
std::uint64_t loop_period_seconds(std::uint64_t configured);

// The work of the continuous loop's branches, so that the tick rules can be tested alone.
struct LoopWork {
  std::function<Result<void>()> heartbeat;
  std::function<Result<bool>()> command_pass;  // true: a restart was requested
  std::function<Result<void>()> save;
};

// Picks the select's starting branch among three: 0 heartbeat, 1 command pass, 2 shutdown.
using BranchPicker = std::function<int()>;
BranchPicker uniform_branch_picker();

Result<void> run_loop(LoopWork& work, std::uint64_t heartbeat_period_seconds,
                      std::uint64_t command_period_seconds, ShutdownSource& shutdown,
                      LoopClock& clock, const BranchPicker& pick_start);

// `config` is the loop's only copy for the whole run; it is saved after the identity refresh
// and after each successful heartbeat and pass, never loaded from the file again. A token that
// the server rotates is saved at once, within the pass; when that save failed, a once run whose
// pass failed tries it again before it ends, as nothing else would. A save that
// keeps a token rotated by another process hands it to the loop's client, and a heartbeat or
// pass that the server refuses with a 401 (whatever its text) is tried once more when
// config.json holds another token by then. When a save or that look finds the device
// registered again meanwhile, the loop takes up the new registration whole and goes on
// against its server with a client built for it. `cancel` ends the requests of the run; each
// heartbeat and pass counts as a pass in flight, and command completions get its report time.
Result<void> run_agent(StoredAgentConfig& config, bool once, ShutdownSource& shutdown,
                       LoopClock& clock = system_loop_clock(),
                       DeferredCancel cancel = DeferredCancel());

// The Windows service's agent: waits for the device to be registered (retrying every 15
// seconds), runs the continuous loop until the stop channel says so, then saves once more.
// `cancel` is stopped together with the channel's message; what fails because it cut a
// request short is no failure of the service.
Result<void> run_service_agent(StopChannel::Receiver receiver,
                               DeferredCancel cancel = DeferredCancel());

}  // namespace movarin
