// The command sync pass: fetch the pending commands, then acknowledge, run and complete each.
#pragma once

#include <stop_token>

#include "client/api_client.h"
#include "store/config.h"

namespace movarin {

inline constexpr std::uint64_t kCommandBatchSize = 10;
inline constexpr std::string_view kAcknowledgementNote = "Accepted by Movarin agent runtime";

// The failure that a command's completion reports when a stop cut its work short.
inline constexpr std::string_view kCommandStoppedMessage =
    "The Movarin agent was stopped before this command finished.";

// Returns whether a command asked the agent to stop (restart or update). The client's stop
// token ends the listing, acknowledgements and each command's work; completions are sent
// until `report` stops instead, so that a command cut short is still reported. A rotated token
// is saved as soon as the server has answered (see execute_command); when that save finds the
// device registered again, the pass ends with its error of the kind Superseded and the caller
// builds its client anew before the next request.
Result<bool> sync_commands(ApiClient& client, StoredAgentConfig& config,
                           std::stop_token report = {});

}  // namespace movarin
