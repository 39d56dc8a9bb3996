// Device command endpoints.
#include "client/commands.h"

#include <fmt/format.h>

namespace movarin {

Result<void> read_json(const json::Value& value, DeviceCommandEnvelope& out) {
  return json::read_object(
      value, "DeviceCommandEnvelope",
      {json::field("id", out.id), json::field("kind", out.kind), json::field("status", out.status),
       json::field("summary", out.summary), json::field("payload", out.payload),
       json::field("createdAt", out.created_at), json::field("updatedAt", out.updated_at),
       json::field("acknowledgedAt", out.acknowledged_at),
       json::field("completedAt", out.completed_at), json::field("failedAt", out.failed_at),
       json::field("errorMessage", out.error_message)});
}

Result<void> read_json(const json::Value& value, CommandListResponse& out) {
  return json::read_object(value, "CommandListResponse",
                           {json::field("ok", out.ok), json::field("commands", out.commands)});
}

Result<void> read_json(const json::Value& value, CommandMutationResponse& out) {
  return json::read_object(value, "CommandMutationResponse",
                           {json::field("ok", out.ok), json::field("command", out.command)});
}

std::string acknowledgement_body(const std::optional<std::string>& note) {
  nlohmann::json body;
  body["note"] = note ? nlohmann::json(*note) : nullptr;
  return json::write_body(body);
}

std::string completion_body(bool success, const std::optional<nlohmann::json>& result,
                            const std::optional<std::string>& error_message) {
  nlohmann::json body;
  body["errorMessage"] = error_message ? nlohmann::json(*error_message) : nullptr;
  body["result"] = result.value_or(nullptr);
  body["success"] = success;
  return json::write_body(body);
}

Result<CommandListResponse> fetch_pending_commands(const ApiClient& client, std::uint64_t limit) {
  return client.call<CommandListResponse>(
      {.method = "GET",
       .path = "/agent/commands",
       .query = {{"status", "PENDING"}, {"limit", std::to_string(limit)}},
       .context = "Unable to fetch pending device commands."});
}

Result<CommandMutationResponse> acknowledge_command(const ApiClient& client, const std::string& id,
                                                    const std::optional<std::string>& note) {
  return client.call<CommandMutationResponse>(
      {.method = "POST",
       .path = fmt::format("/agent/commands/{}/ack", encode_path_segment(id)),
       .body = acknowledgement_body(note),
       .context = fmt::format("Unable to acknowledge command {}.", id)});
}

Result<CommandMutationResponse> complete_command(const ApiClient& client, const std::string& id,
                                                 bool success, std::optional<nlohmann::json> result,
                                                 const std::optional<std::string>& error_message) {
  return client.call<CommandMutationResponse>(
      {.method = "POST",
       .path = fmt::format("/agent/commands/{}/complete", encode_path_segment(id)),
       .body = completion_body(success, result, error_message),
       .context = fmt::format("Unable to finalize command {}.", id)});
}

}  // namespace movarin
