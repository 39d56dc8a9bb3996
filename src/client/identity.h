// Identity wire types and the identity, heartbeat and token endpoints. They return what the
// server said; applying it to the stored record is its holder's part.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "client/api_client.h"
#include "settings/runtime_config.h"

namespace movarin {

struct DeviceSnapshot {
  std::string id;
  std::string name;
  std::string status;
  std::optional<std::string> platform;
  std::optional<std::string> version;
  std::optional<std::string> last_seen_at;
};

struct OrganizationSnapshot {
  std::string id;
  std::string name;
  std::string slug;
  std::optional<std::string> status;
  std::optional<std::string> license_status;
};

struct MeResponse {
  bool ok = false;
  DeviceSnapshot device;
  OrganizationSnapshot organization;
  RuntimeConfig runtime;
  std::string server_time;
};

struct HeartbeatResponse {
  bool ok = false;
  DeviceSnapshot device;
  RuntimeConfig runtime;
  std::string server_time;
};

struct RotateTokenResponse {
  bool ok = false;
  std::string token;
  RuntimeConfig runtime;
  std::string server_time;
};

struct RegisterResponse {
  bool ok = false;
  std::string token;
  DeviceSnapshot device;
  OrganizationSnapshot organization;
};

// The heartbeat body. `metadata` is a sorted map (nlohmann::json objects keep their keys in
// ascending order), so it is written in key order whatever order it was filled in.
struct HeartbeatRequest {
  std::string version;
  std::string platform;
  std::string hostname;
  std::optional<std::string> os_build;
  std::string health;
  nlohmann::json metadata = nlohmann::json::object();
};

Result<void> read_json(const json::Value& value, DeviceSnapshot& out);
Result<void> read_json(const json::Value& value, OrganizationSnapshot& out);
Result<void> read_json(const json::Value& value, MeResponse& out);
Result<void> read_json(const json::Value& value, HeartbeatResponse& out);
Result<void> read_json(const json::Value& value, RotateTokenResponse& out);
Result<void> read_json(const json::Value& value, RegisterResponse& out);

// Compact JSON with the keys in declaration order and `osBuild` null when absent.
std::string heartbeat_body(const HeartbeatRequest& request);

Result<MeResponse> fetch_identity(const ApiClient& client);
Result<HeartbeatResponse> post_heartbeat(const ApiClient& client, const HeartbeatRequest& request);
Result<RotateTokenResponse> request_token_rotation(const ApiClient& client);

}  // namespace movarin
