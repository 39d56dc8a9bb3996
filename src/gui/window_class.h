// How a window gets its application id from the window system: the X11 WM_CLASS through
// window hints, the Win32 window class name through the name GLFW registers at start.
#pragma once

#include <string_view>

namespace movarin::gui {

// Before the window system starts (the Win32 class is registered while it starts).
void prepare_window_class(std::string_view app_id);
// After it has started, before the window is created.
void apply_window_class_hints(std::string_view app_id);

}  // namespace movarin::gui
