// The update check against the server and the text that `update check` prints.
#pragma once

#include <stop_token>
#include <string>

#include "client/update_status.h"
#include "store/config.h"

namespace movarin {

// One status request with the configuration's server, token and stored version; the reply is
// returned as the server sent it, and every error unchanged.
Result<AgentUpdateStatusResponse> check_for_update(const StoredAgentConfig& config,
                                                   std::stop_token stop = {});

// Four lines without a final line break, or the one line for a server without a release. The
// label comes from comparing the versions here, never from the server's updateAvailable.
std::string format_update_status(const AgentUpdateStatusResponse& status);
// The same text for the console: control characters in the server's values are escaped, so
// that the layout's own line breaks are the only ones.
std::string console_update_status(const AgentUpdateStatusResponse& status);

}  // namespace movarin
