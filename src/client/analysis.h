// Analysis wire types, the upload and query endpoints, and the screenshot type check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/api_client.h"

namespace movarin {

struct SubmitAnalysisResponse {
  bool ok = false;
  std::string analysis_id;
  std::string status;
};

struct AnalysisEnvelope {
  std::string id;
  std::optional<std::string> title;
  std::string prompt;
  std::string status;
  std::optional<std::string> result_summary;
  std::optional<std::string> result_markdown;
  std::optional<std::string> error_message;
  std::string created_at;
  std::optional<std::string> completed_at;
};

struct AnalysisResponse {
  bool ok = false;
  AnalysisEnvelope analysis;
};

Result<void> read_json(const json::Value& value, SubmitAnalysisResponse& out);
Result<void> read_json(const json::Value& value, AnalysisEnvelope& out);
Result<void> read_json(const json::Value& value, AnalysisResponse& out);

// Exactly "COMPLETED", "FAILED" or "CANCELED"; every other status means still running.
bool is_terminal_status(std::string_view status);

struct ScreenshotUpload {
  std::string bytes;
  std::string file_name;
  std::string mime_type;
  std::string prompt;
  std::optional<std::string> title;  // sent only when it holds a non-space character
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

// The multipart parts of an upload, in order: prompt, screenshot, title, width, height.
Result<std::vector<FormPart>> analysis_form(ScreenshotUpload upload);

Result<SubmitAnalysisResponse> submit_analysis(const ApiClient& client, ScreenshotUpload upload);
Result<AnalysisEnvelope> fetch_analysis(const ApiClient& client, const std::string& id);

// "image/png", "image/jpeg" or "image/webp" from the file name's ending, ASCII case ignored.
Result<std::string> screenshot_mime_type(std::string_view file_name);

}  // namespace movarin
