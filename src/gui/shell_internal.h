// What passes between the toolkit and the shell that runs its frames.
#pragma once

#include <chrono>
#include <functional>

#include "gui/shell.h"

namespace movarin::gui {

// How a widget that animates (the spinner) asks the shell for its next frame. The shell hands
// it in with each frame, so that the toolkit links no shell: the agent's and a benchmark's
// headless one serve it alike.
using RepaintRequest = std::function<void(std::chrono::milliseconds delay)>;
void request_repaint_from_widget(std::chrono::milliseconds delay);

// Called by the shell around each frame's update.
void begin_toolkit_frame(RepaintRequest request_repaint);
void end_toolkit_frame();

}  // namespace movarin::gui
