// The launcher window's rules, driven without a window: background tasks are captured
// rather than run, and their results fed through the window's own channel.
#include "launcher/launcher_window.h"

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

using Task = std::function<void(std::stop_token)>;

class LauncherWindowTest : public ::testing::Test {
 protected:
  // Pointing PROGRAMDATA at the temporary folder makes every config file, history file and config
  // folder the window touches land under temp_, as the folder path checked at the end of the
  // config-folder test shows.
  LauncherWindowTest() { env_.set("PROGRAMDATA", path_text(temp_.path())); }

  // Each lambda captures this and reads the fixture's fields when it is called, not when
  // services() runs, so a test can change service_state_ or the error fields after open() and
  // later calls see the change. run_in_background is left unset here; with it unset the history is
  // read in place, so open() never leaves it pending.
  LauncherServices services() {
    return {.spawn = [this](Task task) -> Result<void> {
              // The failure returns before the push, so a refused spawn leaves spawned_ empty,
              // which the cannot-start test checks.
              if (spawn_error_) return fail(*spawn_error_);
              spawned_.push_back(std::move(task));
              return {};
            },
            .query_service_status = [this]() -> Result<std::string> {
              // With no state set the query fails. The window then shows "Not installed" on open
              // but "Unknown" after a task success, from this same failure.
              if (service_state_) return *service_state_;
              return fail("Unable to open the Movarin Windows service.");
            },
            .start_service = [this]() -> Result<void> {
              if (service_error_) return fail(*service_error_);
              // Start and stop move the fake state, so the window's re-read right after a button
              // press sees the new value.
              service_state_ = "StartPending";
              return {};
            },
            .stop_service = [this]() -> Result<void> {
              if (service_error_) return fail(*service_error_);
              service_state_ = "StopPending";
              return {};
            },
            .open_folder = [this](const std::filesystem::path& folder) -> Result<void> {
              // The folder is recorded before the failure check, so a failing opener still leaves
              // opened_ set.
              opened_ = folder;
              if (opener_fails_) return fail("No such file or directory");
              return {};
            }};
  }

  // The outcome is shared with the window, so the test sees flags that request_open_capture sets
  // on it.
  LauncherWindow open() { return initial_launcher_window(services(), outcome_); }

  // A task in flight, as a start leaves it, answered through a channel of the test's own.
  LauncherTaskSender in_flight(LauncherWindow& window) {
    // Installing a fresh receiver and setting busy leaves the window as a start would, minus the
    // worker. Dropping the returned sender without sending is how the lost-task case is made.
    auto [sender, receiver] = LauncherTaskChannel::create();
    window.task_results = std::move(receiver);
    window.busy = true;
    return std::move(sender);
  }

  // Only the device name varies, so tests can tell a replaced configuration by that field.
  static StoredAgentConfig config(std::string device = "Front Desk") {
    return {.server_url = "http://127.0.0.1:1/",
            .device_token = "tok",
            .device_id = "dev_1",
            .device_name = std::move(device),
            .organization_name = "Acme",
            .organization_slug = "acme"};
  }

  // A fatal assertion inside a void helper only returns from the helper, so a failed write still
  // lets the calling test run on to its own checks.
  void record_session(std::string id) {
    ASSERT_TRUE(record_history_session({.analysis_id = std::move(id), .status = "Completed"}));
  }

  testing::TempDir temp_;
  testing::ScopedEnv env_;
  std::shared_ptr<LauncherOutcome> outcome_ = std::make_shared<LauncherOutcome>();
  // Captured tasks are never run unless a test calls one, as the load-error test does.
  std::vector<Task> spawned_;
  // Set to make spawn fail with this text instead of capturing the task.
  std::optional<std::string> spawn_error_;
  std::optional<std::string> service_state_;
  // Set to make both start_service and stop_service fail with this text.
  std::optional<std::string> service_error_;
  std::optional<std::filesystem::path> opened_;
  bool opener_fails_ = false;
};

// With no stored config the edit fields fall back to an empty URL and code and a default device
// name. Capture stays disabled while the task buttons stay enabled.
TEST_F(LauncherWindowTest, OpensWithTheFallbacksOnAMachineNeverEnrolled) {
  const LauncherWindow window = open();
  EXPECT_FALSE(window.config);
  EXPECT_EQ(window.server_url, "");
  EXPECT_EQ(window.activation_code, "");
  EXPECT_EQ(window.device_name, "Support Desk 01");
  EXPECT_EQ(window.service_state, "Not installed");
  EXPECT_TRUE(window.recent_sessions.empty());
  EXPECT_FALSE(capture_enabled(window));
  EXPECT_TRUE(task_buttons_enabled(window));
  EXPECT_FALSE(window.busy);
}

TEST_F(LauncherWindowTest, OpensWithTheStoredConfigurationAndHistory) {
  StoredAgentConfig stored = config("Lab PC");
  // The URL and device name fields are filled from the saved configuration, and the history and
  // service state are read at open.
  ASSERT_TRUE(save_agent_config(stored));
  record_session("an-1");
  service_state_ = "Running";
  const LauncherWindow window = open();
  ASSERT_TRUE(window.config);
  EXPECT_EQ(window.config->device_name, "Lab PC");
  EXPECT_EQ(window.server_url, "http://127.0.0.1:1/");
  EXPECT_EQ(window.device_name, "Lab PC");
  EXPECT_EQ(window.service_state, "Running");
  ASSERT_EQ(window.recent_sessions.size(), 1u);
  EXPECT_TRUE(capture_enabled(window));
}

// The history is read away from the window; until its list arrives the window does not take
// the empty list it starts with for a history without sessions.
TEST_F(LauncherWindowTest, TheHistoryIsPendingUntilTheFirstReadArrives) {
  record_session("an-1");
  std::vector<std::function<void()>> reads;
  LauncherServices background = services();
  // The history read is captured instead of run, so the test controls when its list arrives.
  background.run_in_background = [&](std::function<void()> read) {
    reads.push_back(std::move(read));
  };
  LauncherWindow window = initial_launcher_window(std::move(background), outcome_);
  EXPECT_TRUE(window.history_pending);
  EXPECT_TRUE(window.recent_sessions.empty());
  // Nothing has arrived yet, so the poll reports no change and the empty list still counts as
  // pending, not as an empty history.
  EXPECT_FALSE(poll_task_results(window));
  EXPECT_TRUE(window.history_pending);
  ASSERT_EQ(reads.size(), 1u);
  // Running the captured read sends its list through the window's channel. Only the next poll
  // installs it and clears the pending flag.
  reads[0]();
  EXPECT_TRUE(poll_task_results(window));
  EXPECT_FALSE(window.history_pending);
  ASSERT_EQ(window.recent_sessions.size(), 1u);

  // Read in place, the list is there as the window opens.
  EXPECT_FALSE(open().history_pending);
}

// The cases trace the checks in order: URL, then code, then name, each on its trimmed text. "   "
// trims to empty, and all-empty input still reports the URL first. " ABCDEFG " trims to 7 bytes
// and fails while "ABCDEFGH" (8) passes. "ab " trims to 2 bytes and fails. One two-byte character
// (2 bytes) fails, two of them (4 bytes) pass, so the name bound is in bytes, not characters. A
// leading em space is trimmed too, leaving 8 bytes.
TEST_F(LauncherWindowTest, RegistrationChecksCountBytesOfTheTrimmedTexts) {
  struct Case {
    std::string url, code, name;
    std::optional<std::string> error;  // none: the task starts
  };
  const std::string url_error = "Enter the Movarin server URL before registering.";
  const std::string code_error = "Enter a valid activation code from the portal.";
  const std::string name_error = "Choose a device name with at least 3 characters.";
  const Case cases[] = {
      {"   ", "ABCD-1234", "Desk", url_error},
      {"", "", "", url_error},
      {" http://h ", " ABCDEFG ", "Desk", code_error},
      {"http://h", "ABCDEFGH", "ab ", name_error},
      {"http://h", "ABCDEFGH", "\xc3\xa9", name_error},  // one two-byte character
      {"http://h", "ABCDEFGH", "\xc3\xa9\xc3\xa9", std::nullopt},
      {"http://h",
       "\xe2\x80\x83"
       "ABCDEFGH",
       "Desk", std::nullopt},  // em space trimmed
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's three texts, since the loop reuses one test body.
    SCOPED_TRACE(c.url + "|" + c.code + "|" + c.name);
    spawned_.clear();
    LauncherWindow window = open();
    // A status preset here shows that a refused registration leaves the status untouched and only
    // sets the error.
    window.status_message = "Opened the Movarin config folder.";
    window.server_url = c.url;
    window.activation_code = c.code;
    window.device_name = c.name;
    start_registration(window);
    // A refused registration opens no channel and spawns nothing, so the window stays free.
    if (c.error) {
      EXPECT_EQ(window.error_message, c.error);
      EXPECT_EQ(window.status_message, "Opened the Movarin config folder.");
      EXPECT_FALSE(window.busy);
      EXPECT_FALSE(window.task_results);
      EXPECT_TRUE(spawned_.empty());
    } else {
      EXPECT_FALSE(window.error_message);
      EXPECT_EQ(window.status_message, "Registering this device with Movarin...");
      EXPECT_TRUE(window.busy);
      EXPECT_TRUE(window.task_results);
      EXPECT_EQ(spawned_.size(), 1u);
      // The fields keep what was typed.
      EXPECT_EQ(window.activation_code, c.code);
    }
  }
}

TEST_F(LauncherWindowTest, TaskStartsShowTheirTextAndDisableTheTaskButtons) {
  StoredAgentConfig stored = config();
  ASSERT_TRUE(save_agent_config(stored));
  // Each start is paired with the status text it must show. The config is saved first so both have
  // an enrolled device to act on.
  const std::pair<void (*)(LauncherWindow&), std::string> starts[] = {
      {start_refresh_device, "Refreshing device identity and runtime settings..."},
      {start_sync_now, "Running one heartbeat and command sync pass..."},
  };
  for (const auto& [start, text] : starts) {
    LauncherWindow window = open();
    // A stale error is set so the start can be seen clearing it.
    window.error_message = "old";
    start(window);
    EXPECT_EQ(window.status_message, text);
    EXPECT_FALSE(window.error_message);
    EXPECT_TRUE(window.busy);
    // While busy, both the task buttons and capture are disabled, even with a configuration
    // present.
    EXPECT_FALSE(task_buttons_enabled(window));
    EXPECT_FALSE(capture_enabled(window));
  }
  // One captured task per start, none of them run.
  EXPECT_EQ(spawned_.size(), 2u);
}

// A task that no worker could take never answers: the window shows why and is free again.
TEST_F(LauncherWindowTest, ATaskThatCannotStartShowsWhyAndLeavesTheWindowFree) {
  StoredAgentConfig stored = config();
  ASSERT_TRUE(save_agent_config(stored));
  // Every spawn now fails with this text, which the window must show as its error.
  spawn_error_ = "Resource temporarily unavailable (os error 11)";
  for (void (*start)(LauncherWindow&) : {start_refresh_device, start_sync_now}) {
    LauncherWindow window = open();
    start(window);
    EXPECT_EQ(window.error_message, spawn_error_);
    EXPECT_FALSE(window.status_message);
    EXPECT_FALSE(window.busy);
    EXPECT_FALSE(window.task_results);
    EXPECT_TRUE(task_buttons_enabled(window));
  }
  EXPECT_TRUE(spawned_.empty());
}

TEST_F(LauncherWindowTest, ARealTaskOnANeverEnrolledMachineReportsTheLoadError) {
  LauncherWindow window = open();
  start_refresh_device(window);
  ASSERT_EQ(spawned_.size(), 1u);
  // A default stop_token has no stop state, so the task runs to its end. It fails reading the
  // configuration that was never saved, and only the following poll delivers that failure.
  spawned_[0](std::stop_token());
  poll_task_results(window);
  ASSERT_TRUE(window.error_message);
  EXPECT_TRUE(window.error_message->starts_with("Unable to read ")) << *window.error_message;
  EXPECT_FALSE(window.status_message);
  EXPECT_FALSE(window.busy);
  EXPECT_FALSE(window.task_results);
}

TEST_F(LauncherWindowTest, ASuccessReplacesTheConfigurationAndReloadsTheOverview) {
  LauncherWindow window = open();
  window.server_url = "typed";
  LauncherTaskSender sender = in_flight(window);
  // Polling an open channel with nothing sent keeps the window busy.
  poll_task_results(window);
  EXPECT_TRUE(window.busy) << "no message yet changes nothing";

  // The session is recorded after open, so it can only appear if the success reloads the history.
  record_session("an-1");
  ASSERT_TRUE(sender.send(LauncherTaskSuccess{config("New Desk"), "Registered."}));
  // Set after the send but before the poll, to show the success itself clears an error.
  window.error_message = "old";
  poll_task_results(window);
  ASSERT_TRUE(window.config);
  EXPECT_EQ(window.config->device_name, "New Desk");
  EXPECT_EQ(window.status_message, "Registered.");
  EXPECT_FALSE(window.error_message);
  EXPECT_FALSE(window.busy);
  EXPECT_FALSE(window.task_results);
  // service_state_ was never set, so the reload's query fails and the state reads "Unknown".
  EXPECT_EQ(window.service_state, "Unknown");  // the query fails
  EXPECT_EQ(window.recent_sessions.size(), 1u);
  // The success replaces config but leaves the edit fields as they were: the typed URL and the
  // fallback device name.
  EXPECT_EQ(window.server_url, "typed");
  EXPECT_EQ(window.device_name, "Support Desk 01");
}

// The card shows the sessions of a history over the bound that end within it, and says why
// it shows none of one that cannot be read, which it leaves as it is; once the cause is gone
// a refresh shows the list again.
TEST_F(LauncherWindowTest, TheCardShowsWhatOfTheHistoryCanBeReadAndSaysWhyWhenNothing) {
  // The history file is made 1024 bytes longer than kHistoryFileLimit. The window still lists the
  // sessions that end within the limit, here h0 through h10.
  const std::filesystem::path file = temp_.path() / "Movarin" / "agent" / "history.json";
  testing::write_long_history(file, kHistoryFileLimit + 1024);
  ASSERT_EQ(std::filesystem::file_size(file), kHistoryFileLimit + 1024);
  {
    const LauncherWindow window = open();
    EXPECT_FALSE(window.history_failure);
    ASSERT_EQ(window.recent_sessions.size(), 11u);
    EXPECT_EQ(window.recent_sessions.front().analysis_id, "h0");
    EXPECT_EQ(window.recent_sessions.back().analysis_id, "h10");
  }

  // Each kind of unreadable history is planted in turn. The window must report that kind's text,
  // show no sessions and leave the entry's file type unchanged.
  for (const testing::UnreadableHistory& c : testing::unreadable_histories(file)) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file);
    c.plant();
    ASSERT_EQ(std::filesystem::symlink_status(file).type(), c.type);
    const std::string& text = c.text;
    LauncherWindow window = open();
    EXPECT_EQ(window.history_failure, text);
    EXPECT_TRUE(window.recent_sessions.empty());
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), c.type);

    // Once the cause is removed and a session recorded, refresh_local_overview clears the failure
    // and lists the session again.
    std::filesystem::remove_all(file);
    record_session("an-1");
    refresh_local_overview(window);
    EXPECT_FALSE(window.history_failure);
    EXPECT_EQ(window.recent_sessions.size(), 1u);
  }
}

TEST_F(LauncherWindowTest, AFailureOrALostTaskShowsAnErrorAndReloadsNothing) {
  // The state and history change after open. A failed task must not reload them, so the window
  // keeps "Stopped" and its empty list.
  service_state_ = "Stopped";
  LauncherWindow window = open();
  service_state_ = "Running";
  record_session("an-1");

  LauncherTaskSender failing = in_flight(window);
  window.status_message = "Registering this device with Movarin...";
  ASSERT_TRUE(failing.send(LauncherTaskFailure{"Unable to query agent identity."}));
  poll_task_results(window);
  EXPECT_EQ(window.error_message, "Unable to query agent identity.");
  EXPECT_FALSE(window.status_message);
  EXPECT_FALSE(window.busy);
  EXPECT_EQ(window.service_state, "Stopped");
  EXPECT_TRUE(window.recent_sessions.empty());

  {
    // The sender is destroyed at the end of this block without sending, so the next poll finds the
    // channel disconnected.
    LauncherTaskSender lost = in_flight(window);
  }
  window.status_message = "Running one heartbeat and command sync pass...";
  poll_task_results(window);
  EXPECT_EQ(window.error_message, "The background Movarin task disconnected unexpectedly.");
  EXPECT_FALSE(window.status_message);
  EXPECT_FALSE(window.busy);
  EXPECT_FALSE(window.task_results);
}

TEST_F(LauncherWindowTest, ANewTaskStopsListeningToThePreviousOne) {
  LauncherWindow window = open();
  LauncherTaskSender previous = in_flight(window);
  // Clearing busy lets a new start run while the previous channel is still installed.
  window.busy = false;  // as if the buttons had been enabled again
  start_refresh_device(window);
  // The start replaced the receiver, so a late answer from the previous task cannot be delivered
  // and send reports false.
  EXPECT_FALSE(previous.send(LauncherTaskFailure{"late"}));
  poll_task_results(window);
  // The poll only listens to the new task, which has not answered, so the window stays busy.
  EXPECT_TRUE(window.busy);
}

TEST_F(LauncherWindowTest, OpenCaptureNeedsAConfigurationAndSetsTheSharedFlag) {
  LauncherWindow window = open();
  window.status_message = "kept";
  // Without a configuration the request only sets an error. The status is kept, the window stays
  // open and the shared flag stays unset.
  request_open_capture(window);
  EXPECT_EQ(window.error_message, "Register this device first, then start a capture.");
  EXPECT_EQ(window.status_message, "kept");
  EXPECT_FALSE(window.close_requested);
  EXPECT_FALSE(outcome_->capture_requested);

  window.config = config();
  // With a configuration the request both asks the window to close and sets the shared flag the
  // caller reads afterwards.
  request_open_capture(window);
  EXPECT_TRUE(window.close_requested);
  EXPECT_TRUE(outcome_->capture_requested);
}

TEST_F(LauncherWindowTest, ServiceButtonsReportAndReadTheStateAtOnce) {
  service_state_ = "Stopped";
  LauncherWindow window = open();
  window.error_message = "old";
  // Each button reports its action, clears the previous error and re-reads the state at once, so
  // the fake's pending state shows immediately.
  start_background_service(window);
  EXPECT_EQ(window.status_message, "Started the Movarin background service.");
  EXPECT_FALSE(window.error_message);
  EXPECT_EQ(window.service_state, "StartPending");
  stop_background_service(window);
  EXPECT_EQ(window.status_message, "Stopped the Movarin background service.");
  EXPECT_EQ(window.service_state, "StopPending");

  // Now both the service call and the re-read fail. The window shows the service error, clears the
  // status and reads the state as "Not installed".
  service_error_ = "Unable to open the Movarin Windows service.";
  service_state_.reset();
  start_background_service(window);
  EXPECT_EQ(window.error_message, "Unable to open the Movarin Windows service.");
  EXPECT_FALSE(window.status_message);
  EXPECT_EQ(window.service_state, "Not installed");
}

TEST_F(LauncherWindowTest, OpenConfigFolderCreatesTheFolderAndReportsTheOpener) {
  LauncherWindow window = open();
  // The fake opener creates nothing, so the directory check proves open_config_folder creates the
  // folder itself before opening it.
  open_config_folder(window);
  ASSERT_TRUE(opened_);
  EXPECT_EQ(*opened_, temp_.path() / "Movarin" / "agent");
  EXPECT_TRUE(std::filesystem::is_directory(*opened_));
  EXPECT_EQ(window.status_message, "Opened the Movarin config folder.");
  EXPECT_FALSE(window.error_message);

  opener_fails_ = true;
  // The opener's own text is replaced by the window's message, and the status from the earlier
  // success is cleared.
  open_config_folder(window);
  EXPECT_EQ(window.error_message, "Unable to open Explorer for the Movarin config folder.");
  EXPECT_FALSE(window.status_message);
}

}  // namespace
}  // namespace movarin
