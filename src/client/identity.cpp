// Identity, heartbeat and token endpoints.
#include "client/identity.h"

namespace movarin {

json::Status read_json(const json::Value& value, DeviceSnapshot& out) {
  return json::read_object(
      value, "DeviceSnapshot",
      {json::field("id", out.id), json::field("name", out.name), json::field("status", out.status),
       json::field("platform", out.platform), json::field("version", out.version),
       json::field("lastSeenAt", out.last_seen_at)});
}

json::Status read_json(const json::Value& value, OrganizationSnapshot& out) {
  return json::read_object(
      value, "OrganizationSnapshot",
      {json::field("id", out.id), json::field("name", out.name), json::field("slug", out.slug),
       json::field("status", out.status), json::field("licenseStatus", out.license_status)});
}

json::Status read_json(const json::Value& value, MeResponse& out) {
  return json::read_object(
      value, "MeResponse",
      {json::field("ok", out.ok), json::field("device", out.device),
       json::field("organization", out.organization), json::field("runtime", out.runtime),
       json::field("serverTime", out.server_time)});
}

json::Status read_json(const json::Value& value, HeartbeatResponse& out) {
  return json::read_object(
      value, "HeartbeatResponse",
      {json::field("ok", out.ok), json::field("device", out.device),
       json::field("runtime", out.runtime), json::field("serverTime", out.server_time)});
}

json::Status read_json(const json::Value& value, RotateTokenResponse& out) {
  return json::read_object(
      value, "RotateTokenResponse",
      {json::field("ok", out.ok), json::field("token", out.token),
       json::field("runtime", out.runtime), json::field("serverTime", out.server_time)});
}

json::Status read_json(const json::Value& value, RegisterResponse& out) {
  return json::read_object(
      value, "RegisterResponse",
      {json::field("ok", out.ok), json::field("token", out.token),
       json::field("device", out.device), json::field("organization", out.organization)});
}

std::string heartbeat_body(const HeartbeatRequest& request) {
  nlohmann::ordered_json body;
  body["version"] = request.version;
  body["platform"] = request.platform;
  body["hostname"] = request.hostname;
  body["osBuild"] = request.os_build ? nlohmann::ordered_json(*request.os_build) : nullptr;
  body["health"] = request.health;
  body["metadata"] = nlohmann::ordered_json::parse(request.metadata.dump());
  return json::write_body(body);
}

Result<MeResponse> fetch_identity(const ApiClient& client) {
  return client.call<MeResponse>(
      {.method = "GET", .path = "/agent/me", .context = "Unable to query agent identity."});
}

Result<HeartbeatResponse> post_heartbeat(const ApiClient& client, const HeartbeatRequest& request) {
  return client.call<HeartbeatResponse>({.method = "POST",
                                         .path = "/agent/heartbeat",
                                         .body = heartbeat_body(request),
                                         .context = "Unable to send device heartbeat."});
}

Result<RotateTokenResponse> request_token_rotation(const ApiClient& client) {
  return client.call<RotateTokenResponse>({.method = "POST",
                                           .path = "/agent/token/rotate",
                                           .context = "Unable to rotate device token."});
}

void apply_me_response(StoredAgentConfig& config, MeResponse reply) {
  config.device_id = std::move(reply.device.id);
  config.device_name = std::move(reply.device.name);
  config.organization_id = std::move(reply.organization.id);
  config.organization_name = std::move(reply.organization.name);
  config.organization_slug = std::move(reply.organization.slug);
  config.platform = std::move(reply.device.platform).value_or("windows");
  config.version = std::move(reply.device.version).value_or("0.1.0");
  config.runtime = normalize_runtime_config(std::move(reply.runtime));
}

Result<StoredAgentConfig> refresh_identity(StoredAgentConfig& config, std::stop_token stop) {
  auto client = build_api_client(config.server_url, config.device_token);
  if (!client) return forward_error(client);
  client->set_stop_token(std::move(stop));
  auto reply = fetch_identity(*client);
  if (!reply) return forward_error(reply);
  apply_me_response(config, std::move(*reply));
  return config;
}

}  // namespace movarin
