// The launcher window's state and its rules: the actions of its buttons, the enabled
// conditions, the registration checks and the handling of a background task's result.
// Drawing lives in launcher_layout.cpp; nothing here needs a window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "launcher/launcher_tasks.h"
#include "store/config.h"
#include "store/history.h"

namespace movarin {

// The service's public address, shown as the hint of the Server URL field.
inline constexpr std::string_view kPublicServerUrl = "https://agent.movarin.example";
inline constexpr std::string_view kDefaultDeviceName = "Support Desk 01";

// Shared between the window and run_launcher, which reads it once the window has closed.
struct LauncherOutcome {
  std::mutex mutex;
  bool capture_requested = false;
};

// What the window reaches outside itself. The defaults are the real ones; tests replace them.
struct LauncherServices {
  // Runs a task on the process's runtime; nothing waits for it. Fails when no worker can
  // take it.
  std::function<Result<void>(std::function<void(std::stop_token)>)> spawn;
  std::function<Result<std::string>()> query_service_status;
  std::function<Result<void>()> start_service;
  std::function<Result<void>()> stop_service;
  std::function<Result<void>(const std::filesystem::path&)> open_folder;
  // Runs the history reads away from the window's thread; without it they run in place.
  std::function<void(std::function<void()>)> run_in_background;
};
// The real service control and folder opener with the given spawner.
LauncherServices default_launcher_services(
    std::function<Result<void>(std::function<void(std::stop_token)>)> spawn);

struct LauncherWindow {
  LauncherServices services;
  std::optional<LauncherTaskReceiver> task_results;
  std::string server_url;
  std::string activation_code;
  std::string device_name;
  std::string service_state;
  std::vector<HistorySession> recent_sessions;
  // Until the first history read has handed its list over, an empty `recent_sessions` means
  // not yet known rather than no sessions.
  bool history_pending = false;
  // Why the history could not be read, said in place of the sessions.
  std::optional<std::string> history_failure;
  // Where the history reads leave the list for the next frame.
  std::shared_ptr<HistoryInbox> history_inbox = std::make_shared<HistoryInbox>();
  std::optional<StoredAgentConfig> config;
  std::optional<std::string> status_message;
  std::optional<std::string> error_message;
  std::shared_ptr<LauncherOutcome> outcome;
  bool busy = false;
  // Set by the capture request: the window closes after the current frame.
  bool close_requested = false;
};

// Loads the configuration, the service state and the history, in that order; a failure of
// any of them only selects its fallback.
LauncherWindow initial_launcher_window(LauncherServices services,
                                       std::shared_ptr<LauncherOutcome> outcome);

// Takes the list of the latest history read, then at most one message of the task in flight,
// as each frame does; true when either changed what the window shows (a message taken, or
// the sender found gone).
bool poll_task_results(LauncherWindow& window);

bool capture_enabled(const LauncherWindow& window);
bool task_buttons_enabled(const LauncherWindow& window);

void start_refresh_device(LauncherWindow& window);
void start_sync_now(LauncherWindow& window);
void start_registration(LauncherWindow& window);
void request_open_capture(LauncherWindow& window);
void open_config_folder(LauncherWindow& window);
void start_background_service(LauncherWindow& window);
void stop_background_service(LauncherWindow& window);
void refresh_local_overview(LauncherWindow& window);

}  // namespace movarin
