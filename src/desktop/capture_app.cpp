// The capture window's launch and frame order.
#include "desktop/capture_app.h"

#include "core/logging.h"
#include "desktop/capture_layout.h"
#include "desktop/capture_submission.h"
#include "desktop/screenshot.h"

namespace movarin {
namespace {

constexpr auto kRepaint = std::chrono::milliseconds(100);

class CaptureApp final : public gui::Frame {
 public:
  explicit CaptureApp(CaptureWindow window) : window_(std::move(window)) {}

  void on_create(gui::Context& context) override {
    apply_capture_theme();
    ensure_texture(context);
  }

  void update(gui::Context& context) override {
    apply_capture_theme();
    ensure_texture(context);
    // Either changes what the window shows: the frame settles before it is presented.
    if (poll_worker_events(window_) | take_recent_sessions(window_)) context.content_changed();
    if (window_.history.window_open) show_recent_sessions_window(context, window_);
    if (context.key_pressed(gui::Key::Escape)) {
      context.close();
      return;
    }
    bool submit = context.key_pressed(gui::Key::Enter) && context.ctrl_held();
    draw_control_panel(context, window_, submit);
    prepare_transport_and_encoder(window_);
    const std::optional<Rect> image_rect = draw_screenshot_panel(window_);
    if (submit) {
      if (image_rect) {
        submit_capture(window_, *image_rect);
      } else {
        log::warn(log::kDesktop, "submit requested before an image rect was laid out");
      }
    }
    context.request_repaint_after(kRepaint);
  }

 private:
  void ensure_texture(gui::Context& context) {
    if (window_.screenshot.texture) return;
    // Without a texture the pane says it is loading and the next frame tries again.
    auto shown = show_screenshot(context, window_, "desktop-capture", window_.screenshot.image);
    if (!shown && !texture_failure_logged_) {
      texture_failure_logged_ = true;
      log::warn(log::kDesktop, "{}", shown.error().chain_text());
    }
  }

  CaptureWindow window_;
  bool texture_failure_logged_ = false;
};

}  // namespace

Result<void> run_capture_window(ThreadPool& runtime, StoredAgentConfig config) {
  auto screenshot = capture_virtual_desktop();
  if (!screenshot) return forward_error(screenshot);
  CaptureWindow window = initial_capture_window(
      std::move(config), std::move(*screenshot), {},
      [&runtime](SubmissionJob job, SubmissionSender events) {
        // A copy to tell the window when no worker could take the job.
        SubmissionSender refused = events;
        auto spawned = runtime.spawn(
            [job = std::move(job), events = std::move(events)](std::stop_token stop) mutable {
              run_submission_worker(std::move(job), std::move(events), std::move(stop));
            });
        if (!spawned) refused.send(SubmissionFailed{spawned.error().outer_message()});
      });
  window.services.run_in_background = [&runtime](std::function<void()> work) {
    // Work that no worker can take runs in place: slower, but the history stays right.
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    if (!runtime.spawn([shared](std::stop_token) { (*shared)(); })) (*shared)();
  };
  // The history arrives a few frames after the window opens, however large the file is.
  load_recent_sessions(window);
  CaptureApp app(std::move(window));
  const gui::WindowSettings settings{.title = "Movarin Capture",
                                     .app_id = "movarin-capture",
                                     .inner_size = {1600.0f, 960.0f},
                                     .min_inner_size = {1024.0f, 720.0f},
                                     .clear_colour = {0.02f, 0.03f, 0.03f, 1.0f}};
  return with_context(gui::run_window(settings, app), "Unable to launch Movarin capture window.");
}

}  // namespace movarin
