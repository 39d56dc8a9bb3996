// The submission worker: uploads one capture with its prompt, then follows the analysis to
// its end and reports each change to the capture window over a channel.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "client/analysis.h"
#include "core/channel.h"

namespace movarin {

struct SubmissionJob {
  std::string server_url;
  std::string device_token;
  std::string png_bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string prompt;  // sent byte for byte
  std::uint64_t poll_interval_seconds = 2;
};

struct SubmissionUpdate {
  AnalysisEnvelope envelope;
};
struct SubmissionFailed {
  std::string message;  // the outermost message of the error that ended the worker
};
using SubmissionEvent = std::variant<SubmissionUpdate, SubmissionFailed>;
using SubmissionSender = Channel<SubmissionEvent>::Sender;
using SubmissionReceiver = Channel<SubmissionEvent>::Receiver;

// Status, summary, markdown and error message joined by "|", absent values as None and
// present ones as Some("...") with quotes, backslashes and control characters escaped.
std::string change_signature(const AnalysisEnvelope& envelope);

// Runs to a terminal status or the first error. A window that no longer listens does not
// stop it; the stop token (the process ending) does, at its current request or pause, and
// then nothing more is sent.
void run_submission_worker(SubmissionJob job, SubmissionSender events, std::stop_token stop);

}  // namespace movarin
