// The submission worker.
#include "desktop/submission_worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/text.h"

namespace movarin {
namespace {

std::string optional_text(const std::optional<std::string>& value) {
  return value ? "Some(" + quote(*value) + ")" : "None";
}

// Sleeps for the pause between two polls; false when the stop token ended the wait. An
// interval from the server beyond a year is taken as a year, so the deadline cannot overflow.
bool pause(std::uint64_t seconds, const std::stop_token& stop) {
  constexpr std::uint64_t kLongest = 365ull * 24 * 3600;
  const auto interval = std::chrono::seconds(std::min(seconds, kLongest));
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop, interval, [] { return false; });
}

Result<void> follow_analysis(SubmissionJob job, SubmissionSender& events,
                             const std::stop_token& stop) {
  auto client = build_api_client(std::move(job.server_url), &job.device_token);
  if (!client) return forward_error(client);
  client->set_stop_token(stop);

  auto submitted = submit_analysis(*client, {.bytes = std::move(job.png_bytes),
                                             .file_name = "capture.png",
                                             .mime_type = "image/png",
                                             .prompt = std::move(job.prompt),
                                             .title = std::nullopt,
                                             .width = job.width,
                                             .height = job.height});
  if (!submitted) return forward_error(submitted);

  std::string last_signature;
  while (true) {
    auto envelope = fetch_analysis(*client, submitted->analysis_id);
    if (!envelope) return forward_error(envelope);
    if (stop.stop_requested()) return {};
    std::string signature = change_signature(*envelope);
    const bool terminal = is_terminal_status(envelope->status);
    if (signature != last_signature) {
      last_signature = std::move(signature);
      // A window that stopped listening drops the update; the worker carries on regardless.
      events.send(SubmissionUpdate{std::move(*envelope)});
    }
    if (terminal) return {};
    // The pause starts once the poll has been handled, so polls lie the interval plus the
    // time of the previous request apart.
    if (!pause(job.poll_interval_seconds, stop)) return {};
  }
}

}  // namespace

std::string change_signature(const AnalysisEnvelope& envelope) {
  return envelope.status + "|" + optional_text(envelope.result_summary) + "|" +
         optional_text(envelope.result_markdown) + "|" + optional_text(envelope.error_message);
}

void run_submission_worker(SubmissionJob job, SubmissionSender events, std::stop_token stop) {
  auto done = follow_analysis(std::move(job), events, stop);
  // A request cut short by the process ending is no failure to report.
  if (!done && !stop.stop_requested()) events.send(SubmissionFailed{done.error().outer_message()});
}

}  // namespace movarin
