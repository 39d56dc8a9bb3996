// The capture window's per-frame rules.
//
// Index of this file:
//   Status texts and history work
//   The window as it opens, its history and its activity log
//   The controls' rules
//   The worker's messages and the recorded session
#include "desktop/capture_window.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/logging.h"
#include "core/text.h"
#include "desktop/capture_submission.h"

namespace movarin {
namespace {

// [SECTION] Status texts and history work

struct StatusActivity {
  std::string_view detail;
  ActivityKind kind;
};

StatusActivity status_activity(std::string_view status) {
  const AnalysisStatus* known = find_analysis_status(status);
  if (known == nullptr)
    return {"Movarin received a new backend status update.", ActivityKind::Info};
  switch (known->outcome) {
    case AnalysisOutcome::Running:
      return {known->detail, ActivityKind::Progress};
    case AnalysisOutcome::Answered:
      return {known->detail, ActivityKind::Success};
    case AnalysisOutcome::Stopped:
      return {known->detail, ActivityKind::Error};
  }
  return {known->detail, ActivityKind::Info};
}

// The first line of the answer that holds more than white space, kept as it stands.
std::optional<std::string_view> first_filled_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_blank(line)) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Runs the work on the window's runner, or in place (and takes its list at once) without one.
// Reading and writing a large history takes seconds, which no frame may wait for.
template <class Work>
void in_background(CaptureWindow& window, Work work) {
  if (window.services.run_in_background) {
    window.services.run_in_background(std::function<void()>(std::move(work)));
    return;
  }
  work();
  take_recent_sessions(window);
}

// The session takes the envelope's markdown itself as its body, not a copy: the conversation
// shows the answer, the history keeps it, and an answer of tens of megabytes is held twice
// rather than three times. The live status keeps the rest of the envelope.
void record_session(CaptureWindow& window, AnalysisEnvelope& envelope) {
  std::string prompt = std::move(*window.submission.pending_prompt);
  window.submission.pending_prompt.reset();
  std::optional<std::string> mode = std::move(window.submission.pending_capture_mode);
  window.submission.pending_capture_mode.reset();
  std::optional<std::string> markdown = std::exchange(envelope.result_markdown, std::nullopt);
  AnalysisEnvelope ended = envelope;
  ended.result_markdown = std::move(markdown);
  HistorySession session =
      finished_session(std::move(ended), std::move(prompt), std::move(mode), wall_clock_epoch_ms());
  // A history that cannot be written keeps what the file holds, and the window says nothing;
  // one that cannot be read is read once more, so that the window says why rather than
  // showing a list that no longer stands for the file.
  const auto record = [inbox = window.history.inbox, ticket = window.history.inbox->begin(),
                       session = std::move(session)]() mutable {
    auto recorded = record_history_session(std::move(session));
    inbox->deliver(ticket, recorded ? std::move(recorded) : load_recent_history(kHistoryLimit));
  };
  in_background(window, record);
}

void stop_listening(CaptureWindow& window) {
  window.submission.worker_events.reset();
}

}  // namespace

// [SECTION] The window as it opens, its history and its activity log

CaptureWindow initial_capture_window(StoredAgentConfig config, RgbaImage desktop_image,
                                     std::vector<HistorySession> recent_sessions,
                                     WorkerSpawner spawn_worker) {
  CaptureWindow window;
  window.services.spawn_worker = std::move(spawn_worker);
  window.services.config = std::move(config);
  window.screenshot.image = std::make_shared<const RgbaImage>(std::move(desktop_image));
  window.history.sessions = std::move(recent_sessions);
  window.status.activity.push_back(
      {"Ready",
       "Choose a region, write a prompt, and Movarin will keep this pane updated while the "
       "analysis runs.",
       ActivityKind::Info});
  return window;
}

void load_recent_sessions(CaptureWindow& window) {
  window.history.pending = true;
  in_background(window, [inbox = window.history.inbox, ticket = window.history.inbox->begin()] {
    inbox->deliver(ticket, load_recent_history(kHistoryLimit));
  });
}

bool take_recent_sessions(CaptureWindow& window) {
  auto history = window.history.inbox->take();
  if (!history) return false;
  window.history.pending = false;
  if (!*history) {
    window.history.sessions.clear();
    window.history.failure = unreadable_history_text(history->error());
    log::debug(log::kDesktop, "recent sessions unreadable: {}", *window.history.failure);
    return true;
  }
  log::debug(log::kDesktop, "recent sessions taken: {}", (*history)->size());
  window.history.sessions = std::move(**history);
  window.history.failure.reset();
  return true;
}

void push_activity(CaptureWindow& window, std::string headline, std::string detail,
                   ActivityKind kind) {
  std::vector<ActivityEntry>& activity = window.status.activity;
  activity.push_back({std::move(headline), std::move(detail), kind});
  if (activity.size() > kActivityLimit) {
    activity.erase(activity.begin(), activity.end() - static_cast<std::ptrdiff_t>(kActivityLimit));
  }
}

void upsert_assistant_message(CaptureWindow& window, std::string answer) {
  CaptureConversation& conversation = window.conversation;
  if (conversation.append_next_answer) {
    conversation.messages.push_back({std::move(answer), true});
    conversation.append_next_answer = false;
    return;
  }
  for (auto it = conversation.messages.rbegin(); it != conversation.messages.rend(); ++it) {
    if (it->from_assistant) {
      it->text = std::move(answer);
      return;
    }
  }
  conversation.messages.push_back({std::move(answer), true});
}

std::string status_label(std::string_view status) {
  if (const AnalysisStatus* known = find_analysis_status(status)) return std::string(known->label);
  std::string label = ascii_lower(status);
  std::ranges::replace(label, '_', ' ');
  return label;
}

bool is_running(const CaptureWindow& window) {
  return std::holds_alternative<live::Running>(window.status.live);
}

// [SECTION] The controls' rules

const ConversationMessage* latest_answer(const CaptureWindow& window) {
  const std::vector<ConversationMessage>& messages = window.conversation.messages;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->from_assistant) return &*it;
  }
  return nullptr;
}

void show_failure(CaptureWindow& window, std::string message) {
  window.status.live = live::Error{std::move(message)};
}

void set_full_screen(CaptureWindow& window, bool full_screen) {
  window.selection.full_screen = full_screen;
}

void replace_screenshot(CaptureWindow& window, std::shared_ptr<const RgbaImage> image) {
  window.screenshot.image = std::move(image);
  clear_selection(window);
}

void set_screenshot_texture(CaptureWindow& window, gui::Texture texture) {
  window.screenshot.texture = std::move(texture);
}

bool start_follow_up(CaptureWindow& window) {
  if (latest_answer(window) == nullptr) return false;
  window.prompt.follow_up_mode = true;
  push_activity(window, "Follow-up",
                "The next question will include the current conversation context and "
                "reuse this screenshot flow.",
                ActivityKind::Progress);
  return true;
}

void open_recent_sessions(CaptureWindow& window) {
  window.history.window_open = true;
}

void reuse_prompt(CaptureWindow& window, const HistorySession& session) {
  window.prompt.text = session.prompt;
  push_activity(window, "Prompt reused", "Loaded a prompt from local history into the input box.",
                ActivityKind::Success);
}

// [SECTION] The worker's messages and the recorded session

bool poll_worker_events(CaptureWindow& window) {
  if (!window.submission.worker_events) return false;
  SubmissionEvent event;
  switch (window.submission.worker_events->try_receive(event)) {
    case ReceiveStatus::Empty:
      return false;
    case ReceiveStatus::Disconnected:
      window.submission.pending_prompt.reset();
      window.submission.pending_capture_mode.reset();
      window.status.live = live::Error{"Submission worker disconnected unexpectedly."};
      stop_listening(window);
      return true;
    case ReceiveStatus::Value:
      break;
  }
  if (auto* failed = std::get_if<SubmissionFailed>(&event)) {
    log::debug(log::kDesktop, "submission failure taken");
    push_activity(window, "Submission failed", failed->message, ActivityKind::Error);
    window.submission.pending_prompt.reset();
    window.submission.pending_capture_mode.reset();
    window.status.live = live::Error{std::move(failed->message)};
    stop_listening(window);
    return true;
  }
  handle_analysis_update(window, std::move(std::get<SubmissionUpdate>(event).envelope));
  return true;
}

void handle_analysis_update(CaptureWindow& window, AnalysisEnvelope envelope) {
  log::debug(log::kDesktop, "analysis update taken: {}", envelope.status);
  CaptureAnalysis& seen = window.analysis;
  if (seen.last_status != envelope.status) {
    const StatusActivity activity = status_activity(envelope.status);
    push_activity(window, status_label(envelope.status), std::string(activity.detail),
                  activity.kind);
    seen.last_status = envelope.status;
  }

  const auto& summary = envelope.result_summary;
  if (const auto& markdown = envelope.result_markdown) {
    const bool unchanged = seen.last_markdown == markdown && seen.last_summary == summary;
    if (!unchanged) {
      upsert_assistant_message(window, !summary || markdown->starts_with(*summary)
                                           ? *markdown
                                           : *summary + "\n\n" + *markdown);
    }
    // After a terminal envelope the receiver is gone and the next submit clears the field, so
    // nothing compares with it again: it would only hold a whole answer once more.
    if (is_terminal_status(envelope.status)) {
      seen.last_markdown.reset();
    } else {
      seen.last_markdown = markdown;
    }
    seen.last_summary = summary;
  } else if (summary && seen.last_summary != summary) {
    upsert_assistant_message(window, *summary);
    seen.last_summary = summary;
  }

  if (envelope.error_message && seen.last_error != envelope.error_message) {
    push_activity(window, "Movarin reported an error", *envelope.error_message,
                  ActivityKind::Error);
    seen.last_error = envelope.error_message;
  }

  if (!is_terminal_status(envelope.status)) {
    window.status.live = live::Running{};
    return;
  }
  if (window.submission.pending_prompt) record_session(window, envelope);
  window.status.live = live::Finished{std::move(envelope)};
  stop_listening(window);
}

HistorySession finished_session(AnalysisEnvelope envelope, std::string prompt,
                                std::optional<std::string> capture_mode,
                                std::uint64_t now_epoch_ms) {
  std::string body = envelope.result_markdown  ? std::move(*envelope.result_markdown)
                     : envelope.result_summary ? *envelope.result_summary
                     : envelope.error_message  ? *envelope.error_message
                                               : "Movarin completed the analysis without a "
                                                 "textual response.";
  // Stored whole: the lists cut what they draw, and the history's own bound holds the rest.
  std::string preview(envelope.result_summary ? std::string_view(*envelope.result_summary)
                      : envelope.error_message
                          ? std::string_view(*envelope.error_message)
                          : first_filled_line(body).value_or("Movarin session"));
  return {.analysis_id = envelope.id,
          .created_at_epoch_ms = now_epoch_ms,
          .prompt = std::move(prompt),
          .answer_preview = std::move(preview),
          .answer_body = std::move(body),
          .status = status_label(envelope.status),
          .capture_mode = std::move(capture_mode).value_or("Unknown")};
}

std::uint64_t wall_clock_epoch_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace movarin
