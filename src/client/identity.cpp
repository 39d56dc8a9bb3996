// Identity, heartbeat and token endpoints.
#include "client/identity.h"

namespace movarin {

Result<void> read_json(const json::Value& value, DeviceSnapshot& out) {
  return json::read_object(
      value, "DeviceSnapshot",
      {json::field("id", out.id), json::field("name", out.name), json::field("status", out.status),
       json::field("platform", out.platform), json::field("version", out.version),
       json::field("lastSeenAt", out.last_seen_at)});
}

Result<void> read_json(const json::Value& value, OrganizationSnapshot& out) {
  return json::read_object(
      value, "OrganizationSnapshot",
      {json::field("id", out.id), json::field("name", out.name), json::field("slug", out.slug),
       json::field("status", out.status), json::field("licenseStatus", out.license_status)});
}

Result<void> read_json(const json::Value& value, MeResponse& out) {
  return json::read_object(
      value, "MeResponse",
      {json::field("ok", out.ok), json::field("device", out.device),
       json::field("organization", out.organization), json::field("runtime", out.runtime),
       json::field("serverTime", out.server_time)});
}

Result<void> read_json(const json::Value& value, HeartbeatResponse& out) {
  return json::read_object(
      value, "HeartbeatResponse",
      {json::field("ok", out.ok), json::field("device", out.device),
       json::field("runtime", out.runtime), json::field("serverTime", out.server_time)});
}

Result<void> read_json(const json::Value& value, RotateTokenResponse& out) {
  return json::read_object(
      value, "RotateTokenResponse",
      {json::field("ok", out.ok), json::field("token", out.token),
       json::field("runtime", out.runtime), json::field("serverTime", out.server_time)});
}

Result<void> read_json(const json::Value& value, RegisterResponse& out) {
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

}  // namespace movarin
