// Win32: GLFW registers one window class while it starts, under the name its build takes
// from _GLFW_WNDCLASSNAME. Our build of GLFW points that name at the variable below
// (win32/glfw_window_class.h), so each window, which starts GLFW anew, gets its own
// application id as its class name.
#include "gui/window_class.h"

#include <string>

#include "platform/win32/utf16.h"

namespace {
std::wstring g_class_name = L"movarin";
}  // namespace

extern "C" {
const wchar_t* movarin_glfw_window_class = g_class_name.c_str();
}

namespace movarin::gui {

void prepare_window_class(std::string_view app_id) {
  g_class_name = app_id.empty() ? L"movarin" : platform::win32::to_wide(app_id);
  movarin_glfw_window_class = g_class_name.c_str();
}

void apply_window_class_hints(std::string_view) {}

}  // namespace movarin::gui
