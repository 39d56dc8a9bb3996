// Windows: frames go to the window's device context with GDI's SetDIBitsToDevice, straight
// from the canvas's memory as a top-down 32-bit bitmap.
#include "gui/presenter.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3native.h>

namespace movarin::gui {
namespace {

// Draws each frame by copying the canvas's pixels straight into the window's device context; the
// window handle is its only state.
class GdiPresenter final : public Presenter {
 public:
  explicit GdiPresenter(HWND window) : window_(window) {}

  Result<void> present(const raster::Canvas& canvas) override {
    // A zero-sized canvas counts as a successful present, and the device context is never fetched.
    if (canvas.width() == 0 || canvas.height() == 0) return {};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(canvas.width());
    info.bmiHeader.biHeight = -static_cast<LONG>(canvas.height());  // rows from the top
    info.bmiHeader.biPlanes = 1;
    // With 32 bits and BI_RGB, GDI reads each pixel as four bytes: blue, green, red and one unused
    // byte.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(window_);
    if (dc == nullptr) return fail("Unable to reach the window's device context.");
    const int rows = SetDIBitsToDevice(dc, 0, 0, canvas.width(), canvas.height(), 0, 0, 0,
                                       canvas.height(), canvas.data(), &info, DIB_RGB_COLORS);
    // The context is released before the result is checked, so a failed draw does not keep it.
    ReleaseDC(window_, dc);
    // SetDIBitsToDevice returns the number of scan lines it drew, and zero means the draw failed.
    if (rows == 0) return fail("Unable to draw the frame on the window.");
    return {};
  }

  // Pushes out any GDI calls still batched for this thread.
  void finish() override { GdiFlush(); }

 private:
  HWND window_;
};

}  // namespace

// Fails when GLFW gives no native handle for the window.
Result<std::unique_ptr<Presenter>> make_presenter(GLFWwindow* window) {
  HWND native = glfwGetWin32Window(window);
  if (native == nullptr) return fail("The window has no Win32 window.");
  return std::make_unique<GdiPresenter>(native);
}

}  // namespace movarin::gui
