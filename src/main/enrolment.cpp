// register, who-am-i and rotate-token.
#include "main/enrolment.h"

#include "main/console.h"
#include "runtime/device_record.h"

namespace movarin {

Result<void> run_register(const cli::Register& options) {
  auto config = register_agent(options.server_url, options.activation_code, options.name);
  if (!config) return forward_error(config);
  print_line("Registered device '{}' for organization '{}'.", config->device_name,
             config->organization_name);
  return {};
}

Result<void> run_who_am_i(StoredAgentConfig config) {
  auto refreshed = refresh_identity(config);
  if (!refreshed) return forward_error(refreshed);
  // A `register` that ran meanwhile stands: the save keeps it, and what is shown is the
  // device as it is now enrolled, the record that registration has just refreshed and saved.
  auto saved = save_agent_config(*refreshed);
  if (!saved) return forward_error(saved);
  print_line("Device: {} ({})", refreshed->device_name, refreshed->device_id);
  print_line("Organization: {} ({})", refreshed->organization_name, refreshed->organization_slug);
  print_line("Runtime: heartbeat={}s, analysis-poll={}s",
             refreshed->runtime.heartbeat_interval_seconds,
             refreshed->runtime.analysis_poll_interval_seconds);
  return {};
}

Result<void> run_rotate_token(StoredAgentConfig config) {
  auto client = build_api_client(config.server_url, &config.device_token);
  if (!client) return forward_error(client);
  auto rotated = rotate_device_token(*client, config);
  if (!rotated) return rotated;
  print_line("Device token rotated and saved.");
  return {};
}

}  // namespace movarin
