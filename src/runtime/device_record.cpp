// Applying the server's replies to the stored record.
#include "runtime/device_record.h"

#include "client/registration.h"
#include "core/logging.h"
#include "core/version.h"

namespace movarin {

void apply_device_snapshot(StoredAgentConfig& config, DeviceSnapshot device) {
  config.device_name = std::move(device.name);
  // The server's name is always taken; platform and version fall back to this agent's constants
  // only when the reply left them empty, and the fallback string is built only in that case.
  config.platform = std::move(device.platform).value_or(std::string(kAgentPlatform));
  config.version = std::move(device.version).value_or(std::string(kAgentVersion));
}

void apply_me_response(StoredAgentConfig& config, MeResponse reply) {
  // The id is moved out first; the snapshot that takes the rest of `reply.device` reads only name,
  // platform and version, so the moved-from id is never read.
  config.device_id = std::move(reply.device.id);
  apply_device_snapshot(config, std::move(reply.device));
  config.organization_id = std::move(reply.organization.id);
  config.organization_name = std::move(reply.organization.name);
  config.organization_slug = std::move(reply.organization.slug);
  config.runtime = normalize_runtime_config(std::move(reply.runtime));
}

Result<StoredAgentConfig> refresh_identity(StoredAgentConfig& config, std::stop_token stop) {
  // The client reads the token through a pointer into `config`, so it uses whatever token the
  // record holds at each request.
  auto client = build_api_client(config.server_url, &config.device_token);
  if (!client) return forward_error(client);
  client->set_stop_token(std::move(stop));
  auto reply = fetch_identity(*client);
  if (!reply) return forward_error(reply);
  // Applied only after the reply succeeded, which keeps `config` untouched on any failure; the
  // return then copies the changed record.
  apply_me_response(config, std::move(*reply));
  return config;
}

Result<StoredAgentConfig> register_agent(const std::string& server_url,
                                         const std::string& activation_code,
                                         const std::string& name, std::stop_token stop) {
  // Registration never fails for want of a fingerprint: the server gets null instead.
  auto fingerprint = device_fingerprint();
  // No token: the machine has none until registration answers.
  auto client = build_api_client(server_url, nullptr);
  if (!client) return forward_error(client);
  client->set_stop_token(stop);
  auto reply = request_registration(*client, activation_code, name,
                                    fingerprint ? std::optional(*fingerprint) : std::nullopt,
                                    std::string(kAgentPlatform), std::string(kAgentVersion));
  if (!reply) return forward_error(reply);

  // Name, platform and version are filled by the snapshot just below, and the default runtime
  // settings stand until the identity refresh replaces them.
  StoredAgentConfig config{
      .server_url = server_url,
      .device_token = std::move(reply->token),
      .device_id = std::move(reply->device.id),
      .organization_id = std::move(reply->organization.id),
      .organization_name = std::move(reply->organization.name),
      .organization_slug = std::move(reply->organization.slug),
      .runtime = default_runtime_config(),
  };
  apply_device_snapshot(config, std::move(reply->device));
  // Refreshes with the new token at once; `stop` is moved here because this is its last use, the
  // registration client having taken a copy.
  auto refreshed = refresh_identity(config, std::move(stop));
  if (!refreshed) return forward_error(refreshed);
  // A record that never came from the file: registration always writes it.
  auto saved = save_agent_config(*refreshed);
  if (!saved) return forward_error(saved);
  return refreshed;
}

void apply_token_rotation(StoredAgentConfig& config, RotateTokenResponse reply) {
  config.device_token = std::move(reply.token);
  config.runtime = normalize_runtime_config(std::move(reply.runtime));
}

Result<void> save_rotated_token(StoredAgentConfig& config) {
  auto saved = save_agent_config(config);
  if (!saved) return forward_error(saved);
  // A save that succeeded but reports another registration is turned into a failure of the kind
  // Superseded, so callers stop using this rotation's token.
  if (*saved == StoredChange::registered_again) {
    return std::unexpected(
        AgentError(
            "The device was registered again while its token was rotated; that registration is "
            "kept and the rotated token is not saved.")
            .with_kind(ErrorKind::Superseded));
  }
  return {};
}

Result<void> keep_rotated_token(StoredAgentConfig& config) {
  auto saved = save_rotated_token(config);
  // Success and Superseded pass through unchanged; any other failure is logged and turned into
  // success, so the rotation still counts as done.
  if (saved || saved.error().kind() == ErrorKind::Superseded) return saved;
  log::error(log::kRuntime, "unable to save the rotated device token: {}",
             saved.error().chain_text());
  return {};
}

Result<void> rotate_device_token(const ApiClient& client, StoredAgentConfig& config) {
  // Sent with the token the client currently carries; `config` changes only after the server has
  // answered.
  auto reply = request_token_rotation(client);
  if (!reply) return forward_error(reply);
  apply_token_rotation(config, std::move(*reply));
  // Unlike keep_rotated_token, a failed save is returned to the console's caller here.
  return save_rotated_token(config);
}

}  // namespace movarin
