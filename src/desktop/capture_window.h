// The capture window's state and the rules it follows from one frame to the next: the
// worker's messages, status labels, the activity log, the conversation and the history record.
// Drawing lives in capture_layout.cpp, which changes the state only through these rules and
// those of capture_submission.h; nothing here needs a window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/image.h"
#include "desktop/submission_worker.h"
#include "gui/geometry.h"
#include "gui/shell.h"
#include "store/config.h"
#include "store/history.h"

namespace movarin {

struct ConversationMessage {
  std::string text;
  bool from_assistant = false;

  bool operator==(const ConversationMessage&) const = default;
};

enum class ActivityKind : std::uint8_t { Info = 0, Progress = 1, Success = 2, Error = 3 };

struct ActivityEntry {
  std::string headline;
  std::string detail;
  ActivityKind kind = ActivityKind::Info;

  bool operator==(const ActivityEntry&) const = default;
};

namespace live {
struct Idle {};
struct Running {};
struct Error {
  std::string message;
};
struct Finished {
  AnalysisEnvelope envelope;
};
}  // namespace live
using LiveStatus = std::variant<live::Idle, live::Running, live::Error, live::Finished>;

// Positions and rectangles in screen points, the coordinates the window lays out in.
using Point = gui::Vec2;
using Rect = gui::Rect;

// Starts a submission worker on the process's runtime; the window never waits for it.
using WorkerSpawner = std::function<void(SubmissionJob, SubmissionSender)>;

inline constexpr std::size_t kActivityLimit = 16;
inline constexpr std::string_view kCaptureModeRegion = "Selected region";
inline constexpr std::string_view kCaptureModeFullScreen = "Full screen";

// Runs history reads and recordings away from the window's thread; without one they run in
// place.
using BackgroundRunner = std::function<void(std::function<void()>)>;

// What the window was given to work with: the device's settings and where its work runs.
struct CaptureServices {
  StoredAgentConfig config;
  WorkerSpawner spawn_worker;
  BackgroundRunner run_in_background;
};

// The screenshot in the pane and the texture that shows it.
struct CaptureScreenshot {
  // Shared with the pane's texture, which reads it in place: a 4K screenshot is 33 MB.
  std::shared_ptr<const RgbaImage> image = std::make_shared<const RgbaImage>();
  std::optional<gui::Texture> texture;
};

// What of the screenshot a submit sends: all of it, or the region dragged over it.
struct CaptureSelection {
  bool full_screen = false;
  // The drag over the screenshot, clamped to it; absent where the pointer was not known.
  std::optional<Point> drag_start;
  std::optional<Point> drag_current;
  std::optional<Rect> region;
};

// The question being written: the prompt box's text and whether it carries the conversation on.
struct CapturePrompt {
  std::string text;
  bool follow_up_mode = false;
};

// The submission in flight, its worker's messages and what is recorded when it ends; and
// whether the first submit's transport and encoder were prepared.
struct CaptureSubmission {
  std::optional<SubmissionReceiver> worker_events;
  std::optional<std::string> pending_prompt;
  std::optional<std::string> pending_capture_mode;
  bool transport_and_encoder_prepared = false;
};

// What the analysis's envelopes said last: a new one logs and shows only what changed.
struct CaptureAnalysis {
  std::optional<std::string> last_status;
  std::optional<std::string> last_summary;
  std::optional<std::string> last_markdown;
  std::optional<std::string> last_error;
};

// The conversation's questions and answers, in order.
struct CaptureConversation {
  std::vector<ConversationMessage> messages;
  // A follow-up's answer comes after the ones before instead of replacing the latest.
  bool append_next_answer = false;
};

// The Live Status card: the last action's state and the activity log it shows the newest of.
struct CaptureStatus {
  LiveStatus live = live::Idle{};
  std::vector<ActivityEntry> activity;
};

// Recent Sessions: the history's list, where its reads and recordings leave it, and its window.
struct CaptureHistory {
  std::shared_ptr<HistoryInbox> inbox = std::make_shared<HistoryInbox>();
  std::vector<HistorySession> sessions;
  // From the start of the history read at launch until a list arrives: an empty `sessions`
  // then means not yet known rather than no sessions.
  bool pending = false;
  // Why the history could not be read, said in place of the sessions; an empty list with it
  // means not known rather than none.
  std::optional<std::string> failure;
  bool window_open = false;
};

struct CaptureWindow {
  CaptureServices services;
  CaptureScreenshot screenshot;
  CaptureSelection selection;
  CapturePrompt prompt;
  CaptureSubmission submission;
  CaptureAnalysis analysis;
  CaptureConversation conversation;
  CaptureStatus status;
  CaptureHistory history;
};

// The window as it opens: one "Ready" entry, the given history, everything else empty.
CaptureWindow initial_capture_window(StoredAgentConfig config, RgbaImage desktop_image,
                                     std::vector<HistorySession> recent_sessions,
                                     WorkerSpawner spawn_worker);

void push_activity(CaptureWindow& window, std::string headline, std::string detail,
                   ActivityKind kind);
void upsert_assistant_message(CaptureWindow& window, std::string answer);
std::string status_label(std::string_view status);
bool is_running(const CaptureWindow& window);

// What the window's controls change, each by its rule. The prompt box and the Recent
// Sessions window's close button edit their values in place.

// The newest message from the assistant, if any.
const ConversationMessage* latest_answer(const CaptureWindow& window);
// Why the last action did not go ahead, shown as the live status; nothing else changes.
void show_failure(CaptureWindow& window, std::string message);
// The capture mode: the whole screenshot, or the selected region of it.
void set_full_screen(CaptureWindow& window, bool full_screen);
// A new screenshot in the pane: a selection drawn over the one before goes with it.
void replace_screenshot(CaptureWindow& window, std::shared_ptr<const RgbaImage> image);
// The texture that shows the screenshot in the pane, once made.
void set_screenshot_texture(CaptureWindow& window, gui::Texture texture);
// "Ask Follow-up": the next question carries the conversation on. Only once there is an
// answer to follow up; returns whether it was turned on.
bool start_follow_up(CaptureWindow& window);
void open_recent_sessions(CaptureWindow& window);
// "Reuse Prompt": a recorded session's prompt goes into the prompt box.
void reuse_prompt(CaptureWindow& window, const HistorySession& session);

// Reads the history for `history.sessions`, in the background when the window has a runner.
void load_recent_sessions(CaptureWindow& window);
// Takes the list that the latest history read or recording handed back, or why the history
// could not be read, if any; true when there was one.
bool take_recent_sessions(CaptureWindow& window);

// Takes at most one message of the current worker, as each frame does; true when one was
// taken (or the sender was found gone), which changes what the window shows.
bool poll_worker_events(CaptureWindow& window);
// Takes the envelope by value: the terminal one is kept as the live status, moved there.
void handle_analysis_update(CaptureWindow& window, AnalysisEnvelope envelope);

// The session recorded when a run ends; `now_epoch_ms` is the wall clock in milliseconds.
HistorySession finished_session(AnalysisEnvelope envelope, std::string prompt,
                                std::optional<std::string> capture_mode,
                                std::uint64_t now_epoch_ms);
std::uint64_t wall_clock_epoch_ms();

}  // namespace movarin
