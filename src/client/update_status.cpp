// The update status endpoint.
#include "client/update_status.h"

namespace movarin {

// Maps the camelCase keys of a release record onto AgentUpdateRelease. read_object steps over keys
// that are not listed and fails on a listed key given twice.
Result<void> read_json(const json::Value& value, AgentUpdateRelease& out) {
  return json::read_object(
      value, "AgentUpdateRelease",
      {json::field("platform", out.platform), json::field("channel", out.channel),
       json::field("version", out.version), json::field("installerUrl", out.installer_url),
       json::field("installerSha256", out.installer_sha256),
       json::field("releaseNotesUrl", out.release_notes_url),
       json::field("publishedAt", out.published_at),
       json::field("minimumSupportedVersion", out.minimum_supported_version)});
}

Result<void> read_json(const json::Value& value, AgentUpdateStatusResponse& out) {
  // A failure names the line and column of the offending key or value, as read_object reports it.
  return json::read_object(
      value, "AgentUpdateStatusResponse",
      {json::field("ok", out.ok), json::field("platform", out.platform),
       json::field("currentVersion", out.current_version),
       json::field("updateAvailable", out.update_available),
       json::field("mandatory", out.mandatory), json::field("latest", out.latest)});
}

Result<AgentUpdateStatusResponse> fetch_update_status(
    const ApiClient& client, const std::optional<std::string>& current_version) {
  QueryPairs query;
  // Without a version the query stays empty, so the request carries no currentVersion parameter at
  // all rather than an empty one.
  if (current_version) query.emplace_back("currentVersion", *current_version);
  return client.call<AgentUpdateStatusResponse>(
      {.method = "GET",
       .path = "/agent/update",
       .query = std::move(query),
       .context = "Unable to query Movarin update status."});
}

}  // namespace movarin
