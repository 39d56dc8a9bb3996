// Puts a frame drawn in memory on the window with the window system's own blit: X11's
// XPutImage on Linux, GDI's SetDIBitsToDevice on Windows. No GPU, no GL.
#pragma once

#include <memory>

#include "core/error.h"
#include "gui/raster.h"

struct GLFWwindow;

namespace movarin::gui {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Copies the canvas to the window's top-left corner; what lies beyond the window is cut.
  virtual Result<void> present(const raster::Canvas& canvas) = 0;
  // Lets go of what the last frame kept besides the window's pixels; the next present
  // builds it again.
  virtual void release() {}
  // Waits until the window system has put what was presented on the screen, for a report
  // that says so.
  virtual void finish() {}
};

// For a window that GLFW created without a client API.
Result<std::unique_ptr<Presenter>> make_presenter(GLFWwindow* window);

}  // namespace movarin::gui
