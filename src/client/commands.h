// Device command wire types and the list, acknowledgement and completion endpoints.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"

namespace movarin {

struct DeviceCommandEnvelope {
  std::string id;
  std::string kind;
  std::string status;
  std::optional<std::string> summary;
  // Any JSON value as the server sent it (numbers beyond a double included); a JSON null
  // reads as absent.
  std::optional<json::Value> payload;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> acknowledged_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> failed_at;
  std::optional<std::string> error_message;
};

struct CommandListResponse {
  bool ok = false;
  std::vector<DeviceCommandEnvelope> commands;
};

struct CommandMutationResponse {
  bool ok = false;
  DeviceCommandEnvelope command;
};

Result<void> read_json(const json::Value& value, DeviceCommandEnvelope& out);
Result<void> read_json(const json::Value& value, CommandListResponse& out);
Result<void> read_json(const json::Value& value, CommandMutationResponse& out);

// Bodies, written with sorted keys and every key present.
std::string acknowledgement_body(const std::optional<std::string>& note);
std::string completion_body(bool success, const std::optional<nlohmann::json>& result,
                            const std::optional<std::string>& error_message);

Result<CommandListResponse> fetch_pending_commands(const ApiClient& client, std::uint64_t limit);
Result<CommandMutationResponse> acknowledge_command(const ApiClient& client, const std::string& id,
                                                    const std::optional<std::string>& note);
Result<CommandMutationResponse> complete_command(const ApiClient& client, const std::string& id,
                                                 bool success, std::optional<nlohmann::json> result,
                                                 const std::optional<std::string>& error_message);

}  // namespace movarin
