/*
 * Drives the capture window's state from the worker's side and from its controls.
 * poll_worker_events takes submission events from a channel, one per frame; analysis envelopes
 * update the activity log, the live status and the conversation. A terminal status turns the run
 * into a HistorySession, which is written to a history file under PROGRAMDATA. When a test
 * installs services.run_in_background, history reads and writes are queued there and
 * take_recent_sessions picks up their result later; without a runner they finish inside the call.
 * The fixture points PROGRAMDATA at a temporary directory, so each test starts with its own
 * history file.
 */
#include "desktop/capture_window.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/long_history.h"
#include "support/machine.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace movarin {
namespace {

// Every envelope carries the id an-1, which is the analysis_id that recorded sessions are checked
// against; fields not passed stay nullopt.
AnalysisEnvelope envelope(std::string status, std::optional<std::string> summary = std::nullopt,
                          std::optional<std::string> markdown = std::nullopt,
                          std::optional<std::string> error = std::nullopt) {
  AnalysisEnvelope e;
  e.id = "an-1";
  e.status = std::move(status);
  e.result_summary = std::move(summary);
  e.result_markdown = std::move(markdown);
  e.error_message = std::move(error);
  return e;
}

class CaptureWindowTest : public ::testing::Test {
 protected:
  CaptureWindowTest() {
    // PROGRAMDATA is set before the window is built, so its history file lands under temp_ at
    // Movarin/agent/history.json.
    env_.set("PROGRAMDATA", path_text(temp_.path()));
    window_ = initial_capture_window({}, RgbaImage{}, {}, nullptr);
  }

  // A run in flight, as a submit leaves it, fed through a channel of the test's own.
  SubmissionSender start_run(std::string prompt = "why is this red?") {
    // The receiver replaces whatever the window was listening to. The returned sender is the only
    // way to feed this run, and dropping it reads as the worker disconnecting.
    auto [sender, receiver] = Channel<SubmissionEvent>::create();
    window_.submission.worker_events = std::move(receiver);
    window_.submission.pending_prompt = std::move(prompt);
    window_.submission.pending_capture_mode = "Full screen";
    window_.status.live = live::Running{};
    return std::move(sender);
  }

  // Headlines are returned oldest first, so a whole log can be checked in one expectation.
  std::vector<std::string> headlines() const {
    std::vector<std::string> out;
    for (const auto& entry : window_.status.activity) out.push_back(entry.headline);
    return out;
  }

  testing::TempDir temp_;
  testing::ScopedEnv env_;
  CaptureWindow window_;
};

// Known uppercase statuses map to fixed labels. Anything else has ASCII letters lowercased and
// underscores turned into spaces, with other characters left as they are; this includes a known
// name written in lowercase. An empty status stays empty.
TEST(StatusLabelTest, KnownStatusesAndTheFallback) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"QUEUED", "Queued"},
      {"PENDING", "Pending"},
      {"PROCESSING", "Processing"},
      {"AWAITING_PROVIDER", "Awaiting provider"},
      {"COMPLETED", "Completed"},
      {"FAILED", "Failed"},
      {"CANCELED", "Canceled"},
      {"NEEDS_REVIEW", "needs review"},
      {"completed", "completed"},
      {"Ünïcode_X", "Ünïcode x"},
      {"", ""},
  };
  for (const auto& [status, label] : cases) EXPECT_EQ(status_label(status), label) << status;
}

TEST_F(CaptureWindowTest, StartsReadyAndIdle) {
  ASSERT_EQ(window_.status.activity.size(), 1u);
  EXPECT_EQ(window_.status.activity[0],
            (ActivityEntry{"Ready",
                           "Choose a region, write a prompt, and Movarin will keep this pane "
                           "updated while the analysis runs.",
                           ActivityKind::Info}));
  EXPECT_TRUE(std::holds_alternative<live::Idle>(window_.status.live));
  EXPECT_FALSE(window_.selection.full_screen);
}

TEST_F(CaptureWindowTest, ActivityKeepsTheSixteenNewest) {
  // Sixteen pushes after the initial Ready make seventeen entries; the cap of sixteen drops the
  // oldest, so Ready goes and 0 leads.
  for (int i = 0; i < 16; ++i) push_activity(window_, std::to_string(i), "", ActivityKind::Info);
  ASSERT_EQ(window_.status.activity.size(), 16u);
  EXPECT_EQ(window_.status.activity.front().headline, "0");  // "Ready" went first
  EXPECT_EQ(window_.status.activity.back().headline, "15");
}

TEST_F(CaptureWindowTest, OneMessagePerFrameAndOneEntryPerStatusChange) {
  auto sender = start_run();
  // All four updates wait in the channel, but each poll takes one. An entry is logged only when
  // the status differs from the previous one: the repeated PROCESSING adds nothing, while the
  // PROCESSING after AWAITING_PROVIDER does.
  for (const char* status : {"PROCESSING", "PROCESSING", "AWAITING_PROVIDER", "PROCESSING"}) {
    sender.send(SubmissionUpdate{envelope(status)});
  }
  poll_worker_events(window_);
  EXPECT_EQ(headlines(), (std::vector<std::string>{"Ready", "Processing"}));
  for (int frame = 0; frame < 3; ++frame) poll_worker_events(window_);
  EXPECT_EQ(headlines(),
            (std::vector<std::string>{"Ready", "Processing", "Awaiting provider", "Processing"}));
  EXPECT_EQ(window_.status.activity[1].detail, "Movarin is actively analyzing the screenshot.");
  EXPECT_EQ(window_.status.activity[1].kind, ActivityKind::Progress);
  EXPECT_TRUE(is_running(window_));

  // An unknown, non-terminal status gets the generic Info entry and leaves the run going.
  sender.send(SubmissionUpdate{envelope("NEEDS_REVIEW")});
  poll_worker_events(window_);
  EXPECT_EQ(window_.status.activity.back(),
            (ActivityEntry{"needs review", "Movarin received a new backend status update.",
                           ActivityKind::Info}));
  EXPECT_TRUE(is_running(window_));
}

TEST_F(CaptureWindowTest, AnswerGrowsInPlaceWithinARun) {
  // handle_analysis_update is fed directly here, without a run. Because the last message is a
  // question, the first text is appended as the answer and later texts overwrite it.
  window_.conversation.messages.push_back({"question", false});
  handle_analysis_update(window_, envelope("PROCESSING", "Short"));
  ASSERT_EQ(window_.conversation.messages.size(), 2u);
  EXPECT_EQ(window_.conversation.messages[1], (ConversationMessage{"Short", true}));

  // Here the markdown does not begin with the summary, so both are shown, joined by a blank line.
  // In the next step it does begin with it, and the markdown alone replaces them.
  handle_analysis_update(window_, envelope("PROCESSING", "Short", "Longer text"));
  ASSERT_EQ(window_.conversation.messages.size(), 2u);
  EXPECT_EQ(window_.conversation.messages[1].text, "Short\n\nLonger text");

  handle_analysis_update(window_, envelope("PROCESSING", "Short", "Short and more"));
  EXPECT_EQ(window_.conversation.messages[1].text, "Short and more");

  handle_analysis_update(window_, envelope("PROCESSING", std::nullopt, "Only markdown"));
  EXPECT_EQ(window_.conversation.messages[1].text, "Only markdown");

  // Unchanged values leave a message that was edited meanwhile alone.
  window_.conversation.messages[1].text = "edited";
  handle_analysis_update(window_, envelope("PROCESSING", std::nullopt, "Only markdown"));
  EXPECT_EQ(window_.conversation.messages[1].text, "edited");
}

TEST_F(CaptureWindowTest, FollowUpAnswerIsAppendedOnceThenUpdated) {
  window_.conversation.messages = {{"q1", false}, {"a1", true}, {"q2", false}};
  // The flag makes the first answer a new message after q2 instead of overwriting a1. The flag is
  // cleared at once, so the second update rewrites that same new message.
  window_.conversation.append_next_answer = true;
  handle_analysis_update(window_, envelope("PROCESSING", "a2"));
  handle_analysis_update(window_, envelope("PROCESSING", "a2 longer"));
  EXPECT_EQ(window_.conversation.messages,
            (std::vector<ConversationMessage>{
                {"q1", false}, {"a1", true}, {"q2", false}, {"a2 longer", true}}));
  EXPECT_FALSE(window_.conversation.append_next_answer);
}

TEST_F(CaptureWindowTest, ServerErrorIsLoggedOncePerMessage) {
  // The first update also logs the Processing status change. The repeated quota message adds
  // nothing, and a different message adds a second error entry.
  handle_analysis_update(window_, envelope("PROCESSING", {}, {}, "quota"));
  handle_analysis_update(window_, envelope("PROCESSING", {}, {}, "quota"));
  handle_analysis_update(window_, envelope("PROCESSING", {}, {}, "other"));
  EXPECT_EQ(headlines(),
            (std::vector<std::string>{"Ready", "Processing", "Movarin reported an error",
                                      "Movarin reported an error"}));
}

TEST_F(CaptureWindowTest, TerminalUpdateRecordsTheSessionAndStopsListening) {
  // A FAILED envelope logs the status first, then its error. The run's channel and pending fields
  // are cleared, and with no runner installed the session is written before the poll returns. With
  // no answer text the error becomes body and preview, and the capture mode comes from start_run's
  // pending field.
  auto sender = start_run("why is this red?");
  sender.send(SubmissionUpdate{envelope("FAILED", {}, {}, "provider down")});
  poll_worker_events(window_);

  EXPECT_EQ(headlines(),
            (std::vector<std::string>{"Ready", "Failed", "Movarin reported an error"}));
  EXPECT_EQ(window_.status.activity[1].detail, "The analysis stopped with an error.");
  ASSERT_TRUE(std::holds_alternative<live::Finished>(window_.status.live));
  EXPECT_FALSE(window_.submission.worker_events);
  EXPECT_FALSE(window_.submission.pending_prompt);
  EXPECT_FALSE(window_.submission.pending_capture_mode);

  ASSERT_EQ(window_.history.sessions.size(), 1u);
  const HistorySession& session = window_.history.sessions[0];
  EXPECT_EQ(session.analysis_id, "an-1");
  EXPECT_EQ(session.prompt, "why is this red?");
  EXPECT_EQ(session.answer_body, "provider down");
  EXPECT_EQ(session.answer_preview, "provider down");
  EXPECT_EQ(session.status, "Failed");
  EXPECT_EQ(session.capture_mode, "Full screen");
  // Reading the file back shows that the session reached disk, not only the in-memory list.
  auto stored = load_history();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, window_.history.sessions);
}

// A SubmissionFailed event logs one Error entry and sets the live error. A dropped sender sets a
// disconnection error without logging anything. Neither outcome reaches the history.
TEST_F(CaptureWindowTest, WorkerFailureAndDisconnectionRecordNothing) {
  {
    auto sender = start_run();
    sender.send(SubmissionFailed{"Unable to submit analysis request."});
    poll_worker_events(window_);
    EXPECT_EQ(window_.status.activity.back(),
              (ActivityEntry{"Submission failed", "Unable to submit analysis request.",
                             ActivityKind::Error}));
    auto* error = std::get_if<live::Error>(&window_.status.live);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Unable to submit analysis request.");
    EXPECT_FALSE(window_.submission.worker_events);
    EXPECT_FALSE(window_.submission.pending_prompt);
  }
  {
    start_run();  // the sender is dropped at once
    const std::size_t entries = window_.status.activity.size();
    poll_worker_events(window_);
    auto* error = std::get_if<live::Error>(&window_.status.live);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Submission worker disconnected unexpectedly.");
    EXPECT_EQ(window_.status.activity.size(), entries);
    EXPECT_FALSE(window_.submission.worker_events);
  }
  EXPECT_TRUE(window_.history.sessions.empty());
}

TEST(FinishedSessionTest, BodyAndPreviewFallbacks) {
  struct Case {
    AnalysisEnvelope envelope;
    std::string body;
    std::string preview;
  };
  const std::string none = "Movarin completed the analysis without a textual response.";
  // The body prefers markdown and the preview prefers the summary. Markdown alone previews its
  // first non-blank line, without the carriage return but with its spaces; blank markdown previews
  // as Movarin session. No text at all uses the fixed sentence for both. An empty summary is taken
  // as the text, so err is not used there, while a canceled run with no text falls back to its
  // error.
  const Case cases[] = {
      {envelope("COMPLETED", "sum", "# md"), "# md", "sum"},
      {envelope("COMPLETED", "sum"), "sum", "sum"},
      {envelope("COMPLETED", {}, "\n  \r\n  first line \r\nsecond"),
       "\n  \r\n  first line \r\nsecond", "  first line "},
      {envelope("COMPLETED", {}, " \n\t"), " \n\t", "Movarin session"},
      {envelope("COMPLETED"), none, none},
      {envelope("COMPLETED", "", {}, "err"), "", ""},
      {envelope("CANCELED", {}, {}, "err"), "err", "err"},
  };
  for (const Case& c : cases) {
    HistorySession session = finished_session(c.envelope, "p", std::nullopt, 42);
    EXPECT_EQ(session.answer_body, c.body);
    EXPECT_EQ(session.answer_preview, c.preview);
    // A capture mode of nullopt is recorded as Unknown.
    EXPECT_EQ(session.capture_mode, "Unknown");
    EXPECT_EQ(session.created_at_epoch_ms, 42u);
    EXPECT_EQ(session.status, status_label(c.envelope.status));
  }
}

// The preview is recorded as it came, however long: only the lists cut what they draw.
TEST(FinishedSessionTest, APreviewOfAHugeAnswerIsKeptWholeLikeTheBody) {
  // The line is two spaces plus 1 << 20 letters. The preview keeps all of it, leading spaces
  // included, and a summary ending in a two-byte character is kept to its last byte.
  const std::string line = "  " + std::string(1 << 20, 'w');
  AnalysisEnvelope from_markdown = envelope("COMPLETED", {}, "\n" + line + "\nmore");
  HistorySession session = finished_session(from_markdown, "prompt", "Full screen", 0);
  EXPECT_EQ(session.answer_body, *from_markdown.result_markdown);
  EXPECT_EQ(session.answer_preview, line);
  AnalysisEnvelope from_summary = envelope("COMPLETED", line + "é", "# md");
  session = finished_session(from_summary, "prompt", "Full screen", 0);
  EXPECT_EQ(session.answer_preview, line + "é");
}

TEST_F(CaptureWindowTest, RecordingInTheBackgroundArrivesWithTheNextFrames) {
  std::vector<std::function<void()>> work;
  window_.services.run_in_background = [&](std::function<void()> w) {
    work.push_back(std::move(w));
  };
  auto sender = start_run("why is this red?");
  sender.send(SubmissionUpdate{envelope("COMPLETED", "done")});
  // With a runner installed the finished session is only queued. The list stays empty until the
  // queued work runs and take_recent_sessions moves its result into the window; after that, the
  // file holds the same list.
  poll_worker_events(window_);
  EXPECT_TRUE(window_.history.sessions.empty());
  ASSERT_EQ(work.size(), 1u);
  work[0]();
  take_recent_sessions(window_);
  ASSERT_EQ(window_.history.sessions.size(), 1u);
  EXPECT_EQ(window_.history.sessions[0].answer_preview, "done");
  auto stored = load_history();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, window_.history.sessions);
}
// Until the read at launch hands its list over, an empty list is not known to be empty; the
// read keeps only the sessions the window shows.
TEST_F(CaptureWindowTest, TheHistoryIsPendingUntilTheLaunchReadArrives) {
  for (int i = 0; i < 14; ++i) {
    // Sessions are written straight to the file; s13 is recorded last and comes back first,
    // because the list runs newest first.
    ASSERT_TRUE(record_history_session({.analysis_id = "s" + std::to_string(i)}));
  }
  std::vector<std::function<void()>> work;
  window_.services.run_in_background = [&](std::function<void()> w) {
    work.push_back(std::move(w));
  };
  load_recent_sessions(window_);
  EXPECT_TRUE(window_.history.pending);
  // Before the queued read runs, take_recent_sessions reports nothing taken and the pending flag
  // stays set.
  EXPECT_FALSE(take_recent_sessions(window_));
  EXPECT_TRUE(window_.history.pending);
  ASSERT_EQ(work.size(), 1u);
  work[0]();
  EXPECT_TRUE(take_recent_sessions(window_));
  EXPECT_FALSE(window_.history.pending);
  ASSERT_EQ(window_.history.sessions.size(), kHistoryLimit);
  EXPECT_EQ(window_.history.sessions[0].analysis_id, "s13");
}

// A history over the bound, as earlier builds could leave it, shows the sessions that end
// within the bound, and the next analysis is recorded in front of them.
TEST_F(CaptureWindowTest, AHistoryOverTheBoundShowsItsSessionsAndTakesTheNext) {
  const std::filesystem::path file = temp_.path() / "Movarin" / "agent" / "history.json";
  // This makes the file 1024 bytes over kHistoryFileLimit; sessions h0 to h10 end within the limit
  // and are the ones expected on screen.
  testing::write_long_history(file, kHistoryFileLimit + 1024);
  ASSERT_EQ(std::filesystem::file_size(file), kHistoryFileLimit + 1024);
  std::vector<std::string> ids;
  for (int i = 0; i < 11; ++i) ids.push_back("h" + std::to_string(i));
  const auto shown = [&] {
    std::vector<std::string> out;
    for (const HistorySession& session : window_.history.sessions)
      out.push_back(session.analysis_id);
    return out;
  };

  // Without a runner the read finishes inside the call, so the list is there at once and no
  // failure is noted.
  load_recent_sessions(window_);
  EXPECT_FALSE(window_.history.failure);
  EXPECT_EQ(shown(), ids);

  auto sender = start_run();
  sender.send(SubmissionUpdate{envelope("COMPLETED", "done")});
  poll_worker_events(window_);
  // The new session goes in front, and rewriting the file brings it back within the limit.
  ids.insert(ids.begin(), "an-1");
  EXPECT_FALSE(window_.history.failure);
  EXPECT_EQ(shown(), ids);
  EXPECT_LE(std::filesystem::file_size(file), kHistoryFileLimit);
}

// An entry at the history's name that is not a plain file is left as it is: Recent Sessions
// says why it shows no sessions, and a finished analysis is not recorded.
TEST_F(CaptureWindowTest, AHistoryThatCannotBeReadSaysWhyAndRecordsNothing) {
  const std::filesystem::path file = temp_.path() / "Movarin" / "agent" / "history.json";
  for (const testing::UnreadableHistory& c : testing::unreadable_histories(file)) {
    SCOPED_TRACE(c.name);
    // Each planted entry gets a fresh directory and a fresh window, so no earlier case's state
    // carries over. Comparing with c.type confirms the entry is of the expected type before the
    // window touches it.
    std::filesystem::remove_all(temp_.path() / "Movarin");
    std::filesystem::create_directories(file.parent_path());
    c.plant();
    ASSERT_EQ(std::filesystem::symlink_status(file).type(), c.type);
    window_ = initial_capture_window({}, RgbaImage{}, {}, nullptr);
    const std::string& text = c.text;

    load_recent_sessions(window_);
    // The failure text is set, the list is empty and the read is not left pending.
    EXPECT_EQ(window_.history.failure, text);
    EXPECT_TRUE(window_.history.sessions.empty());
    EXPECT_FALSE(window_.history.pending);

    auto sender = start_run();
    sender.send(SubmissionUpdate{envelope("COMPLETED", "done")});
    poll_worker_events(window_);
    // The run still finishes, but the session is neither shown nor written. The entry keeps its
    // type, no file named history.json.* appears beside it, and a directory keeps its contents.
    EXPECT_TRUE(std::holds_alternative<live::Finished>(window_.status.live));
    EXPECT_EQ(window_.history.failure, text);
    EXPECT_TRUE(window_.history.sessions.empty());
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), c.type);
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("history.json."))
          << entry.path();  // nothing written beside it
    }
    if (c.type == std::filesystem::file_type::directory) {
      EXPECT_EQ(testing::read_text(file / "kept.json"), "{}");
    }
  }
}

// The controls' rules, each from a window with a selection and a conversation of `messages`:
// what the follow-up mode, the selection, the prompt, the live status and the activity log's
// newest headline are afterwards.
TEST_F(CaptureWindowTest, ControlsChangeTheStateByTheirRules) {
  // The defaults describe the untouched state: no follow-up, the selection kept, the typed prompt,
  // no error and Ready as the newest headline.
  struct After {
    bool follow_up = false;
    bool selection = true;
    std::string prompt = "typed";
    std::string failure;  // the live status's message, if it is an error
    std::string headline = "Ready";
    bool operator==(const After&) const = default;
  };
  const std::vector<ConversationMessage> question{{"why?", false}};
  const std::vector<ConversationMessage> answered{{"why?", false}, {"Because.", true}};
  // A 2 x 1 image of zero bytes, held in a shared pointer so the pointer that replace_screenshot
  // stores can be compared with it.
  const auto image = std::make_shared<const RgbaImage>(RgbaImage{2, 1, RgbaImage::Pixels(8, 0)});
  struct Case {
    const char* name;
    std::vector<ConversationMessage> messages;
    std::function<void(CaptureWindow&)> act;
    After after;
  };
  // A follow-up needs an answer to follow, so with only a question it changes nothing. A new
  // screenshot drops the selection, a failure sets the live error, and a reused prompt replaces
  // the typed text; none of these touches follow-up mode.
  const Case cases[] = {
      {"follow-up with nothing answered", question, [](auto& w) { start_follow_up(w); }, {}},
      {"follow-up",
       answered,
       [](auto& w) { start_follow_up(w); },
       {.follow_up = true, .headline = "Follow-up"}},
      {"new screenshot",
       answered,
       [&](auto& w) { replace_screenshot(w, image); },
       {.selection = false}},
      {"failure",
       answered,
       [](auto& w) { show_failure(w, "No display."); },
       {.failure = "No display."}},
      {"reused prompt",
       answered,
       [](auto& w) { reuse_prompt(w, {.prompt = "again?"}); },
       {.prompt = "again?", .headline = "Prompt reused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureWindow window = initial_capture_window({}, RgbaImage{}, {}, nullptr);
    window.selection.region = Rect{{1, 1}, {20, 20}};
    window.prompt.text = "typed";
    window.conversation.messages = c.messages;
    c.act(window);
    const auto* error = std::get_if<live::Error>(&window.status.live);
    EXPECT_EQ((After{window.prompt.follow_up_mode, window.selection.region.has_value(),
                     window.prompt.text, error ? error->message : "",
                     window.status.activity.back().headline}),
              c.after);
  }
  CaptureWindow window = initial_capture_window({}, RgbaImage{}, {}, nullptr);
  replace_screenshot(window, image);
  // replace_screenshot keeps the very shared image it is given.
  EXPECT_EQ(window.screenshot.image, image);
  window.conversation.messages = answered;
  window.conversation.messages.push_back({"and now?", false});
  // latest_answer finds the last answer even when a newer question follows it.
  ASSERT_NE(latest_answer(window), nullptr);
  EXPECT_EQ(latest_answer(window)->text, "Because.");
}

}  // namespace
}  // namespace movarin
