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
    if (poll_worker_events(window_)) context.content_changed();
    if (window_.show_recent_sessions) show_recent_sessions_window(context, window_);
    if (context.key_pressed(gui::Key::Escape)) {
      context.close();
      return;
    }
    bool submit = context.key_pressed(gui::Key::Enter) && context.ctrl_held();
    draw_control_panel(context, window_, submit);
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
    if (window_.screenshot_texture) return;
    const RgbaImage& image = window_.desktop_image;
    auto texture =
        context.create_texture("desktop-capture", image.width, image.height, image.pixels);
    // Without a texture the pane says it is loading and the next frame tries again.
    if (texture) window_.screenshot_texture = std::move(*texture);
  }

  CaptureWindow window_;
};

}  // namespace

Result<void> run_capture_window(ThreadPool& runtime, StoredAgentConfig config) {
  auto screenshot = capture_virtual_desktop();
  if (!screenshot) return forward_error(screenshot);
  auto history = load_history();
  CaptureApp app(initial_capture_window(
      std::move(config), std::move(*screenshot),
      history ? std::move(*history) : std::vector<HistorySession>{},
      [&runtime](SubmissionJob job, SubmissionSender events) {
        // A copy to tell the window when no worker could take the job.
        SubmissionSender refused = events;
        auto spawned = runtime.spawn(
            [job = std::move(job), events = std::move(events)](std::stop_token stop) mutable {
              run_submission_worker(std::move(job), std::move(events), std::move(stop));
            });
        if (!spawned) refused.send(SubmissionFailed{spawned.error().outer_message()});
      }));
  const gui::WindowSettings settings{.title = "Movarin Capture",
                                     .app_id = "movarin-capture",
                                     .inner_size = {1600.0f, 960.0f},
                                     .min_inner_size = {1024.0f, 720.0f},
                                     .clear_colour = {0.02f, 0.03f, 0.03f, 1.0f}};
  return with_context(gui::run_window(settings, app), "Unable to launch Movarin capture window.");
}

}  // namespace movarin
