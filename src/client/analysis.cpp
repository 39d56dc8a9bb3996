// Analysis endpoints.
#include "client/analysis.h"

#include <fmt/format.h>

#include "core/text.h"

namespace movarin {
// Binds the three camelCase wire keys to their fields, passing the type's name to
// json::read_object along with them.
Result<void> read_json(const json::Value& value, SubmitAnalysisResponse& out) {
  return json::read_object(value, "SubmitAnalysisResponse",
                           {json::field("ok", out.ok), json::field("analysisId", out.analysis_id),
                            json::field("status", out.status)});
}

// One json::field per member of AnalysisEnvelope, nine in all; the std::optional members are bound
// the same way as the plain strings.
Result<void> read_json(const json::Value& value, AnalysisEnvelope& out) {
  return json::read_object(
      value, "AnalysisEnvelope",
      {json::field("id", out.id), json::field("title", out.title),
       json::field("prompt", out.prompt), json::field("status", out.status),
       json::field("resultSummary", out.result_summary),
       json::field("resultMarkdown", out.result_markdown),
       json::field("errorMessage", out.error_message), json::field("createdAt", out.created_at),
       json::field("completedAt", out.completed_at)});
}

Result<void> read_json(const json::Value& value, AnalysisResponse& out) {
  return json::read_object(value, "AnalysisResponse",
                           {json::field("ok", out.ok), json::field("analysis", out.analysis)});
}

// A linear scan of the seven-entry table with exact, case-sensitive comparison, so "queued" or
// "Completed" finds nothing and yields null.
const AnalysisStatus* find_analysis_status(std::string_view status) {
  for (const AnalysisStatus& known : kAnalysisStatuses) {
    if (known.wire == status) return &known;
  }
  return nullptr;
}

// A status the table lacks yields null and so counts as running. For example, "FAILED" maps to
// Stopped and returns true, while "PROCESSING" maps to Running and returns false.
bool is_terminal_status(std::string_view status) {
  const AnalysisStatus* known = find_analysis_status(status);
  return known != nullptr && known->outcome != AnalysisOutcome::Running;
}

// The upload is taken by value so its strings can be moved into the parts. A media type that
// is_media_type rejects fails before any part is built.
Result<std::vector<FormPart>> analysis_form(ScreenshotUpload upload) {
  if (!is_media_type(upload.mime_type)) {
    return std::unexpected(AgentError(fmt::format("invalid media type: {}", upload.mime_type))
                               .with_context("Unable to build multipart file payload."));
  }
  std::vector<FormPart> parts;
  // This is a plain field: the two empty slots are the ones the screenshot part fills with its
  // file name and media type.
  parts.push_back({"prompt", std::move(upload.prompt), std::nullopt, std::nullopt});
  parts.push_back({"screenshot", std::move(upload.bytes), std::move(upload.file_name),
                   std::move(upload.mime_type)});
  // A missing, empty or blank title adds no part.
  if (upload.title && !is_blank(*upload.title)) {
    parts.push_back({"title", std::move(*upload.title), std::nullopt, std::nullopt});
  }
  // The sizes are sent as decimal text; a width of 1280 becomes the part value "1280".
  if (upload.width) parts.push_back({"screenshotWidth", std::to_string(*upload.width), {}, {}});
  if (upload.height) parts.push_back({"screenshotHeight", std::to_string(*upload.height), {}, {}});
  return parts;
}

// A form failure returns before any request is made. The path is relative, and endpoint_url puts
// the base URL and "/api/v1" in front of it.
Result<SubmitAnalysisResponse> submit_analysis(const ApiClient& client, ScreenshotUpload upload) {
  auto parts = analysis_form(std::move(upload));
  if (!parts) return forward_error(parts);
  MultipartBody body = encode_multipart(std::move(*parts));
  return client.call<SubmitAnalysisResponse>({.method = "POST",
                                              .path = "/agent/analyses",
                                              .body = std::move(body.bytes),
                                              .content_type = std::move(body.content_type),
                                              .context = "Unable to submit analysis request."});
}

// The id is encoded as one path segment, so a "/" inside it cannot add a path level. The context
// message shows the raw id, and only the envelope is returned; the reply's ok flag is dropped.
Result<AnalysisEnvelope> fetch_analysis(const ApiClient& client, const std::string& id) {
  auto reply = client.call<AnalysisResponse>(
      {.method = "GET",
       .path = fmt::format("/agent/analyses/{}", encode_path_segment(id)),
       .context = fmt::format("Unable to load analysis {}.", id)});
  if (!reply) return forward_error(reply);
  return std::move(reply->analysis);
}

// Only the ending is checked, after ASCII lowering. "SHOT.JPEG" gives image/jpeg, while "a.gif",
// or a name that is just "png" with no dot, fails.
Result<std::string> screenshot_mime_type(std::string_view file_name) {
  const std::string lower = ascii_lower(file_name);
  if (lower.ends_with(".png")) return std::string("image/png");
  if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return std::string("image/jpeg");
  if (lower.ends_with(".webp")) return std::string("image/webp");
  return fail("Only PNG, JPEG, and WebP screenshots are supported.");
}

}  // namespace movarin
