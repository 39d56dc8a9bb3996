// Screen capture on X11: the RandR monitors of the default screen, read from the root window
// (through shared memory when the server is local).
#include "platform/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/system_error.h"

namespace movarin::platform {
namespace {

struct DisplayCloser {
  void operator()(::Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<::Display, DisplayCloser>;

Result<Connection> open_display() {
  Connection connection(XOpenDisplay(nullptr));
  if (!connection) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
      return fail("Unable to open the X display: DISPLAY is not set.");
    }
    return fail(fmt::format("Unable to open the X display \"{}\".", name));
  }
  return connection;
}

// Xlib's default error handler ends the process; while a capture runs, errors are recorded
// instead. Captures run on the window's thread only, so one slot suffices.
int g_x_error = 0;

int record_x_error(::Display*, XErrorEvent* event) {
  g_x_error = event->error_code;
  return 0;
}

class ErrorTrap {
 public:
  explicit ErrorTrap(::Display* display) : display_(display) {
    XSync(display_, False);
    g_x_error = 0;
    previous_ = XSetErrorHandler(record_x_error);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // The error recorded since the trap was set or last asked, after a round trip.
  int take() {
    XSync(display_, False);
    const int error = g_x_error;
    g_x_error = 0;
    return error;
  }

 private:
  ::Display* display_;
  int (*previous_)(::Display*, XErrorEvent*) = nullptr;
};

std::string x_error_text(::Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return fmt::format("{} (X error {})", text, code);
}

// One colour channel of a visual's mask: where it sits and how wide it is.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }
  std::uint8_t value(unsigned long pixel) const {
    if (bits == 0) return 0;
    const unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    return static_cast<std::uint8_t>(v * 255 / ((1ul << bits) - 1));
  }
};

Result<RgbaImage> to_rgba(XImage* source, std::uint32_t width, std::uint32_t height) {
  auto image = make_rgba_image(width, height);
  if (!image) return image;
  const Channel red(source->red_mask), green(source->green_mask), blue(source->blue_mask);
  std::uint8_t* out = image->pixels.data();
  // 32-bit pixels in this machine's byte order (what a local server hands out) are read
  // directly; anything else goes through Xlib's own pixel access.
  const bool direct =
      source->bits_per_pixel == 32 &&
      source->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
  for (std::uint32_t y = 0; y < height; ++y) {
    const char* row = source->data + static_cast<std::size_t>(y) * source->bytes_per_line;
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
      unsigned long pixel;
      if (direct) {
        std::uint32_t value;
        std::memcpy(&value, row + static_cast<std::size_t>(x) * 4, 4);
        pixel = value;
      } else {
        pixel = XGetPixel(source, static_cast<int>(x), static_cast<int>(y));
      }
      out[0] = red.value(pixel);
      out[1] = green.value(pixel);
      out[2] = blue.value(pixel);
      out[3] = 255;
    }
  }
  return image;
}

struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// Reads through a shared memory segment, which spares the server's copy of 32 MB of a 4K
// display through the socket. Nothing when the server cannot share memory with us (remote
// or without the extension); the caller falls back to a plain read.
std::optional<Result<RgbaImage>> capture_shared(::Display* display, const Display& region) {
  if (!XShmQueryExtension(display)) return std::nullopt;
  const int screen = DefaultScreen(display);
  XShmSegmentInfo segment{};
  ImagePtr image(XShmCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                 nullptr, &segment, region.width, region.height));
  if (!image) return std::nullopt;
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * image->height;
  segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment.shmid < 0) return std::nullopt;
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  // Marked for removal at once: the segment goes away with its last detach, whatever happens.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
    image->data = nullptr;
    return std::nullopt;
  }
  segment.readOnly = False;

  std::optional<Result<RgbaImage>> result;
  ErrorTrap trap(display);
  if (XShmAttach(display, &segment) && trap.take() == 0) {
    const Bool read = XShmGetImage(display, RootWindow(display, screen), image.get(), region.x,
                                   region.y, AllPlanes);
    const int error = trap.take();
    if (read && error == 0) {
      result = to_rgba(image.get(), region.width, region.height);
    } else if (error != 0) {
      result = std::unexpected(AgentError(x_error_text(display, error)));
    }
    XShmDetach(display, &segment);
    trap.take();
  }
  shmdt(segment.shmaddr);
  image->data = nullptr;  // not Xlib's to free
  return result;
}

}  // namespace

Result<std::vector<Display>> list_displays() {
  auto connection = open_display();
  if (!connection) return forward_error(connection);
  ::Display* display = connection->get();
  const Window root = DefaultRootWindow(display);

  std::vector<Display> displays;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(display, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; i < count; ++i) {
      const auto& m = monitors[i];
      displays.push_back(Display{.x = m.x,
                                 .y = m.y,
                                 .width = static_cast<std::uint32_t>(std::max(m.width, 0)),
                                 .height = static_cast<std::uint32_t>(std::max(m.height, 0))});
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
  // Without RandR monitors (an old server, or one without outputs) the root window is the
  // one display.
  if (displays.empty()) {
    const int screen = DefaultScreen(display);
    displays.push_back(
        Display{.x = 0,
                .y = 0,
                .width = static_cast<std::uint32_t>(DisplayWidth(display, screen)),
                .height = static_cast<std::uint32_t>(DisplayHeight(display, screen))});
  }
  return displays;
}

Result<RgbaImage> capture_display(const Display& region) {
  if (region.width == 0 || region.height == 0) return make_rgba_image(region.width, region.height);
  if (region.width > 0x7fff || region.height > 0x7fff) {
    return fail(fmt::format("A display of {} x {} pixels is beyond what X can read.", region.width,
                            region.height));
  }
  auto connection = open_display();
  if (!connection) return forward_error(connection);
  ::Display* display = connection->get();

  if (auto shared = capture_shared(display, region)) return std::move(*shared);

  ErrorTrap trap(display);
  ImagePtr image(XGetImage(display, DefaultRootWindow(display), region.x, region.y, region.width,
                           region.height, AllPlanes, ZPixmap));
  if (const int error = trap.take(); error != 0 || !image) {
    if (error == 0) return fail("The X server returned no image of the display.");
    return fail(x_error_text(display, error));
  }
  return to_rgba(image.get(), region.width, region.height);
}

}  // namespace movarin::platform
