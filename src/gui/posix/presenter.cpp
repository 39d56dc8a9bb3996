// X11: frames go to the window with XPutImage from the canvas's own memory, by way of a
// pixmap on the server: Xlib cuts a large image into requests of 256 KiB, so put on the
// window itself a frame would show band by band, while one copy from the pixmap shows it
// whole. Xlib is the library GLFW has opened already; its functions are looked up at run
// time as the screen capture's are, so that no command links a window library.
#include "gui/presenter.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xutil.h>

#include "platform/posix/shared_library.h"

namespace movarin::gui {
namespace {

// clang-format off
#define MOVARIN_PRESENT_X11_FUNCTIONS(X) \
  X(XGetWindowAttributes) X(XCreateGC) X(XFreeGC) X(XInitImage) X(XPutImage) X(XFlush) \
  X(XCreatePixmap) X(XFreePixmap) X(XCopyArea) X(XSync)
// clang-format on

struct X11Api {
  MOVARIN_PRESENT_X11_FUNCTIONS(MOVARIN_DECLARE_FUNCTION)
};

Result<const X11Api*> x11() {
  static const Result<X11Api> loaded = platform::load_library<X11Api>(
      "libX11.so.6", "Xlib",
      [](X11Api& api, const platform::SharedLibrary& library, Result<void>& resolved) {
        MOVARIN_PRESENT_X11_FUNCTIONS(MOVARIN_RESOLVE_FUNCTION)
      });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

class X11Presenter final : public Presenter {
 public:
  X11Presenter(const X11Api& x, ::Display* display, ::Window window, GC gc, int depth)
      : x_(x), display_(display), window_(window), gc_(gc), depth_(depth) {}
  ~X11Presenter() override {
    release();
    x_.XFreeGC(display_, gc_);
  }
  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;

  Result<void> present(const raster::Canvas& canvas) override {
    if (canvas.width() == 0 || canvas.height() == 0) return {};
    // The image only describes the canvas's memory; nothing is allocated or copied here.
    XImage image{};
    image.width = static_cast<int>(canvas.width());
    image.height = static_cast<int>(canvas.height());
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(const_cast<std::uint32_t*>(canvas.data()));
    image.byte_order = LSBFirst;  // 0xAARRGGBB words as the CPU stores them
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = depth_;
    image.bytes_per_line = image.width * 4;
    image.bits_per_pixel = 32;
    image.red_mask = 0xFF0000;
    image.green_mask = 0x00FF00;
    image.blue_mask = 0x0000FF;
    if (x_.XInitImage(&image) == 0) return fail("Unable to describe the frame to the X server.");
    if (pixmap_ == None || pixmap_width_ != canvas.width() || pixmap_height_ != canvas.height()) {
      release();
      pixmap_ = x_.XCreatePixmap(display_, window_, canvas.width(), canvas.height(),
                                 static_cast<unsigned>(depth_));
      pixmap_width_ = canvas.width();
      pixmap_height_ = canvas.height();
    }
    x_.XPutImage(display_, pixmap_, gc_, &image, 0, 0, 0, 0, canvas.width(), canvas.height());
    x_.XCopyArea(display_, pixmap_, window_, gc_, 0, 0, canvas.width(), canvas.height(), 0, 0);
    x_.XFlush(display_);
    return {};
  }

  void finish() override { x_.XSync(display_, False); }

  void release() override {
    if (pixmap_ == None) return;
    x_.XFreePixmap(display_, pixmap_);
    pixmap_ = None;
  }

 private:
  const X11Api& x_;
  ::Display* display_;
  ::Window window_;
  GC gc_;
  int depth_;
  Pixmap pixmap_ = None;
  unsigned pixmap_width_ = 0;
  unsigned pixmap_height_ = 0;
};

}  // namespace

Result<std::unique_ptr<Presenter>> make_presenter(GLFWwindow* window) {
  auto x = x11();
  if (!x) return forward_error(x);
  ::Display* display = glfwGetX11Display();
  const ::Window native = glfwGetX11Window(window);
  if (display == nullptr || native == None) return fail("The window has no X11 window.");
  XWindowAttributes attributes{};
  if ((*x)->XGetWindowAttributes(display, native, &attributes) == 0 ||
      attributes.visual == nullptr) {
    return fail("Unable to read the window's visual.");
  }
  // Frames are drawn as 8-bit red, green and blue: the visual of every X server in use today.
  const Visual& visual = *attributes.visual;
  if ((attributes.depth != 24 && attributes.depth != 32) || visual.red_mask != 0xFF0000 ||
      visual.green_mask != 0x00FF00 || visual.blue_mask != 0x0000FF) {
    return fail("The display's visual (depth " + std::to_string(attributes.depth) +
                ") is not 8-bit red, green and blue.");
  }
  // A copy from a pixmap never lacks pixels: no exposure events are asked for.
  XGCValues values{};
  values.graphics_exposures = False;
  GC gc = (*x)->XCreateGC(display, native, GCGraphicsExposures, &values);
  if (gc == nullptr) return fail("Unable to create a graphics context for the window.");
  return std::make_unique<X11Presenter>(**x, display, native, gc, attributes.depth);
}

}  // namespace movarin::gui
