// Everything the capture window draws: its theme, the control panel along the bottom, the
// screenshot with the selection overlay, the Recent Sessions window and the answer text.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/capture_window.h"
#include "gui/shell.h"
#include "gui/toolkit.h"

namespace movarin {

gui::Theme capture_theme();
void apply_capture_theme();

void show_recent_sessions_window(gui::Context& context, CaptureWindow& window);
void draw_control_panel(gui::Context& context, CaptureWindow& window, bool& submit_requested);
// The rectangle the screenshot was laid out in this frame; nothing before its texture exists.
std::optional<Rect> draw_screenshot_panel(CaptureWindow& window);

void render_answer(std::string_view answer, gui::Rgba text_colour);

}  // namespace movarin
