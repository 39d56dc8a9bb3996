// Running one device command by its kind, with the result object that its completion reports.
#pragma once

#include <nlohmann/json.hpp>

#include "client/commands.h"
#include "store/config.h"

namespace movarin {

struct CommandOutcome {
  nlohmann::json result;  // keys sorted
  bool restart_requested = false;
};

// Changes the configuration where the kind asks for it; a rotated token is saved before this
// returns, and the client, which reads its token from `config`, carries it from then on. A
// failure of that save is logged and reported as no failure of the rotation. A save that finds
// the device registered again meanwhile fails the command with the kind Superseded: `config`
// is then that registration, and nothing more may be sent with `client`.
Result<CommandOutcome> execute_command(const ApiClient& client, StoredAgentConfig& config,
                                       const DeviceCommandEnvelope& command);

}  // namespace movarin
