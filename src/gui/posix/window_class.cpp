// X11: WM_CLASS holds the application id as both the instance and the class name, which is
// what window managers and `xdotool search --class/--classname` match.
#include "gui/window_class.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <string>

namespace movarin::gui {

void prepare_window_class(std::string_view) {}

void apply_window_class_hints(std::string_view app_id) {
  const std::string id(app_id);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, id.c_str());
}

}  // namespace movarin::gui
