// Update status wire types and the update status endpoint.
#pragma once

#include <optional>
#include <string>

#include "client/api_client.h"

namespace movarin {

// One published release as the server describes it. The last three members may be absent from the
// server's reply.
struct AgentUpdateRelease {
  std::string platform;
  std::string channel;
  std::string version;
  std::string installer_url;
  std::string installer_sha256;
  std::optional<std::string> release_notes_url;
  std::optional<std::string> published_at;
  std::optional<std::string> minimum_supported_version;
};

// The reply of fetch_update_status. latest is read with the AgentUpdateRelease reader.
struct AgentUpdateStatusResponse {
  bool ok = false;
  std::string platform;
  std::optional<std::string> current_version;
  bool update_available = false;
  bool mandatory = false;
  std::optional<AgentUpdateRelease> latest;
};

// Both readers fill `out` member by member as keys come, so after a failure `out` may still hold
// the members read before the error.
Result<void> read_json(const json::Value& value, AgentUpdateRelease& out);
Result<void> read_json(const json::Value& value, AgentUpdateStatusResponse& out);

// current_version, when set, is sent as the currentVersion query parameter of GET /agent/update.
Result<AgentUpdateStatusResponse> fetch_update_status(
    const ApiClient& client, const std::optional<std::string>& current_version);

}  // namespace movarin
