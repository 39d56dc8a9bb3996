// The heartbeat: tells the server the device is alive and takes back its view of the device.
#pragma once

#include <string_view>

#include "client/identity.h"
#include "store/config.h"

namespace movarin {

HeartbeatRequest heartbeat_request(const StoredAgentConfig& config, std::string_view mode);

// Sends one heartbeat and applies the reply to `config`; on failure `config` is unchanged.
Result<void> send_heartbeat(const ApiClient& client, StoredAgentConfig& config,
                            std::string_view mode);

}  // namespace movarin
