// The launcher window's rules.
#include "launcher/launcher_window.h"

#include <system_error>
#include <utility>

#include "core/overloaded.h"
#include "core/text.h"
#include "platform/process.h"
#include "service/service_control.h"
#include "store/agent_dir.h"

namespace movarin {
namespace {

// Returns false when no history read has delivered since the last take, so the frame knows nothing
// changed. A good read replaces the list and clears any earlier failure; a failed read empties the
// list and keeps the reason, so sessions and failure never show together. Clearing history_pending
// means an empty list now means no sessions.
bool take_history(LauncherWindow& window) {
  auto history = window.history_inbox->take();
  if (!history) return false;
  window.history_pending = false;
  if (*history) {
    window.recent_sessions = std::move(**history);
    window.history_failure.reset();
  } else {
    window.recent_sessions.clear();
    window.history_failure = unreadable_history_text(history->error());
  }
  return true;
}

// Reads the history for Recent Sessions: in the background when the window has a runner, as
// a large file takes seconds to read; a history that cannot be read says why.
void reload_history(LauncherWindow& window) {
  // The ticket is taken now, on the window's thread, and the lambda holds its own shared pointer
  // to the inbox, so the read can still deliver after this call has returned.
  auto read = [inbox = window.history_inbox, ticket = window.history_inbox->begin()] {
    inbox->deliver(ticket, load_recent_history(kHistoryLimit));
  };
  if (window.services.run_in_background) {
    window.services.run_in_background(std::move(read));
    return;
  }
  // Without a runner the read runs in place and its result is taken at once, so the window shows
  // it without waiting for the next poll.
  read();
  take_history(window);
}

// Callers pick the fallback: "Not installed" at start and on a manual refresh, "Unknown" after a
// task succeeded.
std::string service_state_or(const LauncherWindow& window, std::string_view fallback) {
  auto state = window.services.query_service_status();
  return state ? std::move(*state) : std::string(fallback);
}

// Dropping the receiver stops listening to the task; a later send from it fails instead of
// reaching the window.
void finish_task(LauncherWindow& window) {
  window.busy = false;
  window.task_results.reset();
}

// A status and an error are never shown together: each setter clears the other.
void show_error(LauncherWindow& window, std::string text) {
  window.status_message.reset();
  window.error_message = std::move(text);
}

void show_status(LauncherWindow& window, std::string text) {
  window.error_message.reset();
  window.status_message = std::move(text);
}

// The receiver is replaced before the task is spawned, so that a task that answers at once
// still finds its window listening.
void start_task(LauncherWindow& window, std::string start_text,
                std::function<void(LauncherTaskSender, std::stop_token)> task) {
  auto [task_sender, receiver] = LauncherTaskChannel::create();
  window.task_results = std::move(receiver);
  window.busy = true;
  window.error_message.reset();
  window.status_message = std::move(start_text);
  auto spawned =
      window.services.spawn([task = std::move(task), sender = std::move(task_sender)](
                                std::stop_token stop) mutable { task(std::move(sender), stop); });
  // A task that never started never answers: the window must not wait for it.
  if (!spawned) {
    // busy is cleared and the receiver dropped before the error shows, so the buttons come back.
    finish_task(window);
    show_error(window, spawned.error().outer_message());
  }
}

// The overview is refreshed whether the request succeeded or failed.
void after_service_request(LauncherWindow& window, const Result<void>& done,
                           std::string success_text) {
  if (done) {
    show_status(window, std::move(success_text));
  } else {
    show_error(window, done.error().outer_message());
  }
  refresh_local_overview(window);
}

}  // namespace

LauncherServices default_launcher_services(
    std::function<Result<void>(std::function<void(std::stop_token)>)> spawn) {
  // The work sits behind a shared pointer, so the copy captured by the task and this one reach the
  // same callable, and a failed spawn can still run it here.
  auto run_in_background = [spawn](std::function<void()> work) {
    // Work that no worker can take runs in place: slower, but the history stays right.
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    if (!spawn([shared](std::stop_token) { (*shared)(); })) (*shared)();
  };
  return {.spawn = std::move(spawn),
          .query_service_status = [] { return query_service_status(); },
          .start_service = [] { return start_service(); },
          .stop_service = [] { return stop_service(); },
          .open_folder =
              [](const std::filesystem::path& folder) { return platform::open_folder(folder); },
          .run_in_background = std::move(run_in_background)};
}

LauncherWindow initial_launcher_window(LauncherServices services,
                                       std::shared_ptr<LauncherOutcome> outcome) {
  // services are set first because service_state_or calls them.
  LauncherWindow window{.services = std::move(services), .outcome = std::move(outcome)};
  // A config that fails to load leaves config empty; the URL is then blank and the name takes
  // kDefaultDeviceName.
  if (auto config = load_agent_config()) window.config = std::move(*config);
  window.server_url = window.config ? window.config->server_url : std::string();
  window.device_name = window.config ? window.config->device_name : std::string(kDefaultDeviceName);
  window.service_state = service_state_or(window, "Not installed");
  // Set before the reload so an empty list reads as not yet known; on the in-place path
  // take_history clears it at once.
  window.history_pending = true;
  reload_history(window);
  return window;
}

bool poll_task_results(LauncherWindow& window) {
  bool changed = take_history(window);
  if (!window.task_results) return changed;
  // Default-constructed only to be filled by try_receive.
  LauncherTaskResult result;
  switch (window.task_results->try_receive(result)) {
    case ReceiveStatus::Empty:
      return changed;
    // The sender was dropped without a message, as when a task's failure is swallowed because its
    // stop was requested.
    case ReceiveStatus::Disconnected:
      finish_task(window);
      show_error(window, "The background Movarin task disconnected unexpectedly.");
      return true;
    case ReceiveStatus::Value:
      break;
  }
  // Only one message is awaited per task: the receiver is dropped before the message is applied.
  finish_task(window);
  std::visit(
      Overloaded{
          [&](LauncherTaskSuccess& success) {
            window.config = std::move(success.config);
            show_status(window, std::move(success.status_text));
            window.service_state = service_state_or(window, "Unknown");
            // A task may have saved a new config or run a sync, so the history is read again.
            reload_history(window);
          },
          [&](LauncherTaskFailure& failure) { show_error(window, std::move(failure.error_text)); },
      },
      result);
  return true;
}

// Capture needs a registered device and no task in flight.
bool capture_enabled(const LauncherWindow& window) {
  return window.config.has_value() && !window.busy;
}

bool task_buttons_enabled(const LauncherWindow& window) {
  return !window.busy;
}

void start_refresh_device(LauncherWindow& window) {
  start_task(window, "Refreshing device identity and runtime settings...", refresh_device_task);
}

void start_sync_now(LauncherWindow& window) {
  start_task(window, "Running one heartbeat and command sync pass...", sync_now_task);
}

void start_registration(LauncherWindow& window) {
  // Checks run on trimmed copies; the fields keep what the user typed.
  std::string server_url(trim_space(window.server_url));
  std::string activation_code(trim_space(window.activation_code));
  std::string device_name(trim_space(window.device_name));
  // Lengths count bytes of the UTF-8 text, not characters.
  if (server_url.empty()) {
    window.error_message = "Enter the Movarin server URL before registering.";
    return;
  }
  // Sizes are of the trimmed text: "  abc1234 " trims to 7 bytes and is refused.
  if (activation_code.size() < 8) {
    window.error_message = "Enter a valid activation code from the portal.";
    return;
  }
  if (device_name.size() < 3) {
    window.error_message = "Choose a device name with at least 3 characters.";
    return;
  }
  // The lambda is mutable so its trimmed values can be moved into the task when it runs.
  start_task(window, "Registering this device with Movarin...",
             [server_url = std::move(server_url), activation_code = std::move(activation_code),
              device_name = std::move(device_name)](LauncherTaskSender results,
                                                    std::stop_token stop) mutable {
               register_device_task(std::move(results), std::move(server_url),
                                    std::move(activation_code), std::move(device_name),
                                    std::move(stop));
             });
}

void request_open_capture(LauncherWindow& window) {
  if (!window.config) {
    window.error_message = "Register this device first, then start a capture.";
    return;
  }
  // A lock that cannot be taken leaves the flag unset; run_launcher then reports it.
  try {
    // window.outcome must be set; std::mutex::lock can throw std::system_error, which the catch
    // below absorbs.
    std::lock_guard lock(window.outcome->mutex);
    window.outcome->capture_requested = true;
  } catch (const std::system_error&) {
  }
  // The window closes even when the flag could not be set.
  window.close_requested = true;
}

void open_config_folder(LauncherWindow& window) {
  auto dir = ensure_agent_dir();
  // A folder that cannot be had is reported by its outermost message, and nothing is opened.
  if (!dir) {
    show_error(window, dir.error().outer_message());
    return;
  }
  // The opener's own error is dropped for a fixed message.
  if (!window.services.open_folder(*dir)) {
    show_error(window, "Unable to open Explorer for the Movarin config folder.");
    return;
  }
  show_status(window, "Opened the Movarin config folder.");
}

void start_background_service(LauncherWindow& window) {
  after_service_request(window, window.services.start_service(),
                        "Started the Movarin background service.");
}

void stop_background_service(LauncherWindow& window) {
  after_service_request(window, window.services.stop_service(),
                        "Stopped the Movarin background service.");
}

// Same fallback as at start-up, since the service may not exist.
void refresh_local_overview(LauncherWindow& window) {
  window.service_state = service_state_or(window, "Not installed");
  reload_history(window);
}

}  // namespace movarin
