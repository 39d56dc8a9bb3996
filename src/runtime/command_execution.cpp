// Device command execution.
#include "runtime/command_execution.h"

#include <fmt/format.h>

#include "core/logging.h"
#include "core/text.h"
#include "platform/host.h"
#include "runtime/device_record.h"
#include "update/install.h"

namespace movarin {
namespace {

Result<CommandOutcome> rotate_token(const ApiClient& client, StoredAgentConfig& config) {
  auto reply = request_token_rotation(client);
  if (!reply) return forward_error(reply);
  // The server now knows only the new token: it reaches disk before anything else is sent,
  // or a process that ends before its next save would leave the device locked out. The
  // client reads the token from `config`, so the completion and every later request carry it.
  apply_token_rotation(config, std::move(*reply));
  // A failed save is logged there: the rotation itself happened, and the completion says so.
  // Another enrolment found meanwhile fails the command, since the pass must not go on with a
  // client built for this one.
  if (auto kept = keep_rotated_token(config); !kept) return forward_error(kept);
  return CommandOutcome{{{"rotated", true}}, false};
}

Result<CommandOutcome> refresh_config(const ApiClient& client, StoredAgentConfig& config) {
  auto reply = fetch_identity(client);
  if (!reply) return forward_error(reply);
  apply_me_response(config, std::move(*reply));
  return CommandOutcome{
      {{"analysisPollIntervalSeconds", config.runtime.analysis_poll_interval_seconds},
       {"heartbeatIntervalSeconds", config.runtime.heartbeat_interval_seconds},
       {"refreshed", true}},
      false};
}

Result<CommandOutcome> install_update_command(const ApiClient& client,
                                              const StoredAgentConfig& config) {
  // A download still running when the agent stops is cut short with the agent's requests.
  auto launch = install_update(config, true, client.stop_token());
  if (!launch) return forward_error(launch);
  return CommandOutcome{{{"fromVersion", launch->from_version},
                         {"installerPath", display_path(launch->installer_path)},
                         {"installerUrl", launch->installer_url},
                         {"mandatory", launch->mandatory},
                         {"targetVersion", launch->target_version},
                         {"updateRequested", true}},
                        true};
}

CommandOutcome display_message(const DeviceCommandEnvelope& command) {
  std::string text = "Operator message received.";
  if (command.payload) {
    const auto member = json::find_member(*command.payload, "message");
    if (member && member->kind() == json::Value::Kind::String) text = member->text();
  }
  log::warn(log::kRuntime, "DISPLAY_MESSAGE command: {}", text);
  return {{{"channel", "stdout"}, {"displayed", true}, {"message", text}}, false};
}

Result<CommandOutcome> collect_diagnostics(const StoredAgentConfig& config) {
  auto host = platform::read_host_name();
  auto path = config_file_path();
  if (!path) return forward_error(path);
  return CommandOutcome{
      {{"analysisPollIntervalSeconds", config.runtime.analysis_poll_interval_seconds},
       {"configPath", display_path(*path)},
       {"deviceId", config.device_id},
       {"deviceName", config.device_name},
       {"heartbeatIntervalSeconds", config.runtime.heartbeat_interval_seconds},
       {"hostname", host ? nlohmann::json(*host) : nlohmann::json(nullptr)},
       {"organizationSlug", config.organization_slug},
       {"platform", config.platform},
       {"version", config.version}},
      false};
}

}  // namespace

Result<CommandOutcome> execute_command(const ApiClient& client, StoredAgentConfig& config,
                                       const DeviceCommandEnvelope& command) {
  const std::string& kind = command.kind;
  if (kind == "ROTATE_TOKEN") return rotate_token(client, config);
  if (kind == "RESTART_AGENT") return CommandOutcome{{{"restartRequested", true}}, true};
  if (kind == "REFRESH_CONFIG") return refresh_config(client, config);
  if (kind == "INSTALL_UPDATE") return install_update_command(client, config);
  if (kind == "DISPLAY_MESSAGE") return display_message(command);
  if (kind == "COLLECT_DIAGNOSTICS") return collect_diagnostics(config);
  return fail(fmt::format("Unsupported device command kind: {}", kind));
}

}  // namespace movarin
