// The update check and its console text.
#include "update/status.h"

#include <fmt/format.h>

#include "core/text.h"
#include "update/version.h"

namespace movarin {

Result<AgentUpdateStatusResponse> check_for_update(const StoredAgentConfig& config,
                                                   std::stop_token stop) {
  auto client = build_api_client(config.server_url, &config.device_token);
  if (!client) return forward_error(client);
  client->set_stop_token(std::move(stop));
  // The stored version, which the server may have set, not the program's built-in one.
  return fetch_update_status(*client, config.version);
}

namespace {

// `shown` turns each text of the status into what the layout holds.
template <class Shown>
std::string format_status(const AgentUpdateStatusResponse& status, Shown shown) {
  if (!status.latest) return "No Windows release is configured on the Movarin backend.";
  const AgentUpdateRelease& latest = *status.latest;
  const std::string current = status.current_version.value_or("unknown");
  const auto order = compare_versions(current, latest.version);
  const char* label = order < 0    ? "update available"
                      : order == 0 ? "up to date"
                                   : "ahead of configured release";
  return fmt::format("Current: {}\nLatest: {} [{}]\nStatus: {}{}\nInstaller: {}", shown(current),
                     shown(latest.version), shown(latest.channel), label,
                     status.mandatory ? " (mandatory)" : "", shown(latest.installer_url));
}

}  // namespace

std::string format_update_status(const AgentUpdateStatusResponse& status) {
  return format_status(status, [](const std::string& text) -> const std::string& { return text; });
}

std::string console_update_status(const AgentUpdateStatusResponse& status) {
  return format_status(status, [](const std::string& text) { return escape_controls(text); });
}

}  // namespace movarin
