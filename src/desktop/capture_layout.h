// Everything the capture window draws: its theme, the control panel along the bottom, the
// screenshot with the selection overlay and the Recent Sessions window; the answers in the
// conversation are drawn by desktop/answer_view.h.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop/capture_window.h"
#include "gui/shell.h"
#include "gui/toolkit.h"

namespace movarin {

gui::Theme capture_theme();
void apply_capture_theme();

// Makes the texture that shows `image` in the pane, or replaces the one there.
Result<void> show_screenshot(gui::Context& context, CaptureWindow& window, std::string name,
                             std::shared_ptr<const RgbaImage> image);

void show_recent_sessions_window(gui::Context& context, CaptureWindow& window);
void draw_control_panel(gui::Context& context, CaptureWindow& window, bool& submit_requested);
// The rectangle the screenshot was laid out in this frame; nothing before its texture exists.
std::optional<Rect> draw_screenshot_panel(CaptureWindow& window);

}  // namespace movarin
