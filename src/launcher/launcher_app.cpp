// The launcher's launch, frame order and hand-over to the capture window.
#include "launcher/launcher_app.h"

#include <chrono>
#include <system_error>

#include "core/logging.h"
#include "desktop/capture_app.h"
#include "gui/shell.h"
#include "launcher/launcher_layout.h"

namespace movarin {
namespace {

constexpr auto kLauncherRepaint = std::chrono::milliseconds(100);

class LauncherApp final : public gui::Frame {
 public:
  explicit LauncherApp(LauncherWindow window) : window_(std::move(window)) {}

  void on_create(gui::Context&) override { apply_launcher_visuals(); }

  void update(gui::Context& context) override {
    apply_launcher_visuals();
    if (poll_task_results(window_)) context.content_changed();
    draw_launcher_page(window_);
    log_changes();
    if (window_.close_requested) context.close();
    context.request_repaint_after(kLauncherRepaint);
  }

 private:
  // What the banners and the Status line say, for whoever follows the window in its log.
  void log_changes() {
    log_change("status banner", window_.status_message, shown_status_);
    log_change("error banner", window_.error_message, shown_error_);
    log_change("service state", window_.service_state, shown_service_state_);
    log_change("sessions",
               window_.history_pending   ? std::string("reading")
               : window_.history_failure ? "unreadable: " + *window_.history_failure
                                         : std::to_string(window_.recent_sessions.size()),
               shown_sessions_);
  }
  static void log_change(std::string_view what, const std::optional<std::string>& now,
                         std::optional<std::string>& shown) {
    if (now == shown) return;
    shown = now;
    log::debug(log::kDesktop, "launcher {}: {}", what, now.value_or("(none)"));
  }

  LauncherWindow window_;
  std::optional<std::string> shown_status_;
  std::optional<std::string> shown_error_;
  std::optional<std::string> shown_service_state_;
  std::optional<std::string> shown_sessions_;
};

}  // namespace

Result<void> run_launcher(ThreadPool& runtime) {
  auto outcome = std::make_shared<LauncherOutcome>();
  const gui::WindowSettings settings{.title = "Movarin",
                                     .app_id = "movarin-launcher",
                                     .inner_size = {980.0f, 700.0f},
                                     .min_inner_size = {860.0f, 620.0f},
                                     .clear_colour = {0.03f, 0.05f, 0.07f, 1.0f}};
  {
    // The state lives only as long as the window: closing it drops the receiver of a task
    // still in flight, which then runs on and loses its message.
    LauncherApp app(initial_launcher_window(
        default_launcher_services([&runtime](std::function<void(std::stop_token)> task) {
          return runtime.spawn(std::move(task));
        }),
        outcome));
    auto ran = gui::run_window(settings, app);
    if (!ran) return with_context(std::move(ran), "Unable to launch the Movarin desktop window.");
  }

  bool capture_requested = false;
  try {
    std::lock_guard lock(outcome->mutex);
    capture_requested = outcome->capture_requested;
  } catch (const std::system_error&) {
    return fail("Movarin launcher state was poisoned.");
  }
  if (!capture_requested) return {};

  // The file, not the window's snapshot: a task may have saved a newer one meanwhile.
  auto config = load_agent_config();
  if (!config) {
    return std::unexpected(
        std::move(config.error())
            .with_context("Movarin must be registered before capture can start."));
  }
  return run_capture_window(runtime, std::move(*config));
}

}  // namespace movarin
