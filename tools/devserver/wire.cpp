// JSON renderings in the key order that the agent's reply types declare; absent optional
// values are sent as null.
#include "wire.h"

#include <optional>

namespace movarin::devserver {
namespace {

// Turns an empty optional into JSON null rather than leaving the key out, so every key a renderer
// lists is always present in the output.
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// A missing name gives an empty string, the same as a name given with an empty value; use
// has_param to tell the two apart. If the name repeats in the query, find returns one of its
// values, not all of them.
std::string Incoming::param(const std::string& name) const {
  const auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

// dump() with no indent argument gives a compact single-line body.
Reply json_reply(const Json& body, int status) {
  return Reply{status, body.dump(), "application/json"};
}

// For example, error_reply(401, "Device token is invalid.") sends status 401 with the body
// {"error":"Device token is invalid."}.
Reply error_reply(int status, std::string_view message) {
  return json_reply(Json{{"error", message}}, status);
}

// Json is ordered_json, so keys are written in the order they are listed here rather than sorted.
Json to_json(const Device& device) {
  return Json{{"id", device.id},           {"name", device.name},
              {"status", device.status},   {"platform", device.platform},
              {"version", device.version}, {"lastSeenAt", device.last_seen_at}};
}

Json to_json(const Organization& organization) {
  return Json{{"id", organization.id},
              {"name", organization.name},
              {"slug", organization.slug},
              {"status", organization.status},
              {"licenseStatus", organization.license_status}};
}

Json to_json(const RuntimeSettings& runtime) {
  return Json{{"heartbeatIntervalSeconds", runtime.heartbeat_interval_seconds},
              {"analysisPollIntervalSeconds", runtime.analysis_poll_interval_seconds},
              {"deviceOfflineAfterMinutes", runtime.device_offline_after_minutes},
              {"maxScreenshotBytes", runtime.max_screenshot_bytes},
              {"supportedScreenshotMimeTypes", runtime.supported_screenshot_mime_types}};
}

// The five nullable fields become null until they are set. The payload is written as whatever
// value the command holds.
Json to_json(const Command& command) {
  return Json{{"id", command.id},
              {"kind", command.kind},
              {"status", command.status},
              {"summary", optional_text(command.summary)},
              {"payload", command.payload},
              {"createdAt", command.created_at},
              {"updatedAt", command.updated_at},
              {"acknowledgedAt", optional_text(command.acknowledged_at)},
              {"completedAt", optional_text(command.completed_at)},
              {"failedAt", optional_text(command.failed_at)},
              {"errorMessage", optional_text(command.error_message)}};
}

// The platform is always written as "windows", whatever the release holds. Missing installer,
// notes, publication and minimum-version values are sent as null.
Json to_json(const Release& release) {
  return Json{{"platform", "windows"},
              {"channel", release.channel},
              {"version", release.version},
              {"installerUrl", optional_text(release.installer_url)},
              {"installerSha256", optional_text(release.installer_sha256)},
              {"releaseNotesUrl", optional_text(release.release_notes_url)},
              {"publishedAt", optional_text(release.published_at)},
              {"minimumSupportedVersion", optional_text(release.minimum_supported_version)}};
}

// An analysis that is still running sends null for its result fields and for completedAt.
Json to_json(const Analysis& analysis) {
  return Json{{"id", analysis.id},
              {"title", optional_text(analysis.title)},
              {"prompt", analysis.prompt},
              {"status", analysis.status},
              {"resultSummary", optional_text(analysis.result_summary)},
              {"resultMarkdown", optional_text(analysis.result_markdown)},
              {"errorMessage", optional_text(analysis.error_message)},
              {"createdAt", analysis.created_at},
              {"completedAt", optional_text(analysis.completed_at)}};
}

}  // namespace movarin::devserver
