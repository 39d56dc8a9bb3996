// Analysis wire types, the upload and query endpoints, and the screenshot type check.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Where an analysis stands by its status: still running, or ended with an answer or without.
enum class AnalysisOutcome : std::uint8_t { Running, Answered, Stopped };

// The statuses that the server sends, with what the program says of each: the one place that
// spells them. A status not listed is a running one.
struct AnalysisStatus {
  std::string_view wire;    // as the server writes it
  std::string_view label;   // the status's name for people
  std::string_view detail;  // a sentence on what it means
  AnalysisOutcome outcome;
};
inline constexpr std::array<AnalysisStatus, 7> kAnalysisStatuses{{
    {"QUEUED", "Queued", "The worker has the request queued and ready to process.",
     AnalysisOutcome::Running},
    {"PENDING", "Pending", "The request is saved and waiting in the queue.",
     AnalysisOutcome::Running},
    {"PROCESSING", "Processing", "Movarin is actively analyzing the screenshot.",
     AnalysisOutcome::Running},
    {"AWAITING_PROVIDER", "Awaiting provider",
     "The worker is waiting for the provider layer to continue.", AnalysisOutcome::Running},
    {"COMPLETED", "Completed", "The analysis is finished and the answer is ready below.",
     AnalysisOutcome::Answered},
    {"FAILED", "Failed", "The analysis stopped with an error.", AnalysisOutcome::Stopped},
    {"CANCELED", "Canceled", "The analysis was canceled before completion.",
     AnalysisOutcome::Stopped},
}};

// The entry of exactly `status`; none for a status the table does not list.
const AnalysisStatus* find_analysis_status(std::string_view status);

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
