// What the toolkit needs of the shell while a frame runs.
#pragma once

#include <chrono>

#include "gui/shell.h"

namespace movarin::gui {

void set_current_frame(Context::Impl* impl);
// A widget that animates (the spinner) asks for its next frame itself.
void request_repaint_from_widget(std::chrono::milliseconds delay);

// Called by the shell around each frame's update.
void begin_toolkit_frame();
void end_toolkit_frame();

}  // namespace movarin::gui
