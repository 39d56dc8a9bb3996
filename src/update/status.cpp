// The update check and its console text.
#include "update/status.h"

#include <fmt/format.h>

#include "update/version.h"

namespace movarin {

Result<AgentUpdateStatusResponse> check_for_update(const StoredAgentConfig& config,
                                                   std::stop_token stop) {
  auto client = build_api_client(config.server_url, config.device_token);
  if (!client) return forward_error(client);
  client->set_stop_token(std::move(stop));
  // The stored version, which the server may have set, not the program's built-in one.
  return fetch_update_status(*client, config.version);
}

std::string format_update_status(const AgentUpdateStatusResponse& status) {
  if (!status.latest) return "No Windows release is configured on the Movarin backend.";
  const AgentUpdateRelease& latest = *status.latest;
  const std::string current = status.current_version.value_or("unknown");
  const auto order = compare_versions(current, latest.version);
  const char* label = order < 0    ? "update available"
                      : order == 0 ? "up to date"
                                   : "ahead of configured release";
  return fmt::format("Current: {}\nLatest: {} [{}]\nStatus: {}{}\nInstaller: {}", current,
                     latest.version, latest.channel, label, status.mandatory ? " (mandatory)" : "",
                     latest.installer_url);
}

}  // namespace movarin
