// The command sync pass: fetch the pending commands, then acknowledge, run and complete each.
#pragma once

#include "client/api_client.h"
#include "store/config.h"

namespace movarin {

inline constexpr std::uint64_t kCommandBatchSize = 10;
inline constexpr std::string_view kAcknowledgementNote = "Accepted by Movarin agent runtime";

// Returns whether a command asked the agent to stop (restart or update).
Result<bool> sync_commands(ApiClient& client, StoredAgentConfig& config);

}  // namespace movarin
