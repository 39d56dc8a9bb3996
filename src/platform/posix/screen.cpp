// Screen capture on X11: the RandR monitors of the default screen, read from the root window
// (through shared memory when the server is local). Xlib and its RandR and MIT-SHM extensions
// are loaded with the first capture, so commands that never capture map none of them.
#include "platform/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/posix/shared_library.h"
#include "platform/system_error.h"

namespace movarin::platform {
namespace {

// clang-format off
#define MOVARIN_X11_FUNCTIONS(X) \
  X(XOpenDisplay) X(XCloseDisplay) X(XSync) X(XSetErrorHandler) X(XGetErrorText) X(XGetImage)
#define MOVARIN_XEXT_FUNCTIONS(X) \
  X(XShmQueryExtension) X(XShmCreateImage) X(XShmAttach) X(XShmGetImage) X(XShmDetach)
#define MOVARIN_XRANDR_FUNCTIONS(X) X(XRRQueryExtension) X(XRRGetMonitors) X(XRRFreeMonitors)
// clang-format on

struct X11Api {
  MOVARIN_X11_FUNCTIONS(MOVARIN_DECLARE_FUNCTION)
};
struct XextApi {
  MOVARIN_XEXT_FUNCTIONS(MOVARIN_DECLARE_FUNCTION)
};
struct XrandrApi {
  MOVARIN_XRANDR_FUNCTIONS(MOVARIN_DECLARE_FUNCTION)
};

Result<const X11Api*> x11() {
  static const Result<X11Api> loaded = load_library<X11Api>(
      "libX11.so.6", "Xlib", [](X11Api& api, const SharedLibrary& library, Result<void>& resolved) {
        MOVARIN_X11_FUNCTIONS(MOVARIN_RESOLVE_FUNCTION)
      });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

// The extensions only speed a capture up (MIT-SHM) or split the root window into monitors
// (RandR): without their libraries the capture takes the plain path, as it does when the
// server lacks the extension.
const XextApi* xext() {
  static const Result<XextApi> loaded =
      load_library<XextApi>("libXext.so.6", "the X extension library",
                            [](XextApi& api, const SharedLibrary& library, Result<void>& resolved) {
                              MOVARIN_XEXT_FUNCTIONS(MOVARIN_RESOLVE_FUNCTION)
                            });
  return loaded ? &*loaded : nullptr;
}

const XrandrApi* xrandr() {
  static const Result<XrandrApi> loaded = load_library<XrandrApi>(
      "libXrandr.so.2", "the X RandR library",
      [](XrandrApi& api, const SharedLibrary& library, Result<void>& resolved) {
        MOVARIN_XRANDR_FUNCTIONS(MOVARIN_RESOLVE_FUNCTION)
      });
  return loaded ? &*loaded : nullptr;
}

struct DisplayCloser {
  const X11Api* x;
  void operator()(::Display* display) const { x->XCloseDisplay(display); }
};
using Connection = std::unique_ptr<::Display, DisplayCloser>;

Result<Connection> open_display() {
  auto x = x11();
  if (!x) return forward_error(x);
  Connection connection((*x)->XOpenDisplay(nullptr), DisplayCloser{*x});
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
  ErrorTrap(const X11Api& x, ::Display* display) : x_(x), display_(display) {
    x_.XSync(display_, False);
    g_x_error = 0;
    previous_ = x_.XSetErrorHandler(record_x_error);
  }
  ~ErrorTrap() {
    x_.XSync(display_, False);
    x_.XSetErrorHandler(previous_);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // The error recorded since the trap was set or last asked, after a round trip.
  int take() {
    x_.XSync(display_, False);
    const int error = g_x_error;
    g_x_error = 0;
    return error;
  }

 private:
  const X11Api& x_;
  ::Display* display_;
  int (*previous_)(::Display*, XErrorEvent*) = nullptr;
};

std::string x_error_text(const X11Api& x, ::Display* display, int code) {
  char text[256] = {};
  x.XGetErrorText(display, code, text, sizeof text);
  return fmt::format("{} (X error {})", text, code);
}

// One colour channel of a visual's mask: where it sits and how wide it is.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long visual_mask) : mask(static_cast<std::uint32_t>(visual_mask)) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }
  std::uint8_t value(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    const std::uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    return static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
  }
};

// 32-bit pixels in this machine's byte order with 8-bit channels: what every local server
// of today hands out. One plain pass that the compiler can vectorise.
void convert_rows_32(const XImage& source, std::uint32_t width, std::uint32_t height, int red_shift,
                     int green_shift, int blue_shift, std::uint8_t* out) {
  for (std::uint32_t y = 0; y < height; ++y) {
    const char* row = source.data + static_cast<std::size_t>(y) * source.bytes_per_line;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t v;
      std::memcpy(&v, row + std::size_t{x} * 4, 4);
      out[0] = static_cast<std::uint8_t>(v >> red_shift);
      out[1] = static_cast<std::uint8_t>(v >> green_shift);
      out[2] = static_cast<std::uint8_t>(v >> blue_shift);
      out[3] = 255;
      out += 4;
    }
  }
}

// Any other whole-byte format (16 or 24 bits a pixel, the other byte order).
void convert_rows_bytes(const XImage& source, std::uint32_t width, std::uint32_t height,
                        std::uint8_t* out) {
  const Channel red(source.red_mask), green(source.green_mask), blue(source.blue_mask);
  const std::size_t bytes = static_cast<std::size_t>(source.bits_per_pixel) / 8;
  const bool msb_first = source.byte_order == MSBFirst;
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(source.data) +
                      static_cast<std::size_t>(y) * source.bytes_per_line;
    for (std::uint32_t x = 0; x < width; ++x, row += bytes) {
      std::uint32_t v = 0;
      for (std::size_t b = 0; b < bytes; ++b) {
        v |= std::uint32_t{row[msb_first ? b : bytes - 1 - b]} << (8 * (bytes - 1 - b));
      }
      out[0] = red.value(v);
      out[1] = green.value(v);
      out[2] = blue.value(v);
      out[3] = 255;
      out += 4;
    }
  }
}

Result<RgbaImage> to_rgba(XImage* source, std::uint32_t width, std::uint32_t height) {
  // Every byte is written below, so the buffer is not zero-filled first.
  auto image = make_rgba_image_for_overwrite(width, height);
  if (!image) return image;
  std::uint8_t* out = image->pixels.data();
  const Channel red(source->red_mask), green(source->green_mask), blue(source->blue_mask);
  const bool native_order =
      source->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
  const int bpp = source->bits_per_pixel;
  if (bpp == 32 && native_order && red.bits == 8 && green.bits == 8 && blue.bits == 8) {
    convert_rows_32(*source, width, height, red.shift, green.shift, blue.shift, out);
  } else if (bpp % 8 == 0 && bpp >= 8 && bpp <= 32) {
    convert_rows_bytes(*source, width, height, out);
  } else {
    // Pixels smaller than a byte (monochrome and 4-bit visuals): Xlib's own accessor.
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x, out += 4) {
        const auto pixel =
            static_cast<std::uint32_t>(XGetPixel(source, static_cast<int>(x), static_cast<int>(y)));
        out[0] = red.value(pixel);
        out[1] = green.value(pixel);
        out[2] = blue.value(pixel);
        out[3] = 255;
      }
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
std::optional<Result<RgbaImage>> capture_shared(const X11Api& x, ::Display* display,
                                                const Display& region) {
  const XextApi* shm = xext();
  if (shm == nullptr || !shm->XShmQueryExtension(display)) return std::nullopt;
  const int screen = DefaultScreen(display);
  XShmSegmentInfo segment{};
  ImagePtr image(shm->XShmCreateImage(display, DefaultVisual(display, screen),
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
  ErrorTrap trap(x, display);
  if (shm->XShmAttach(display, &segment) && trap.take() == 0) {
    const Bool read = shm->XShmGetImage(display, RootWindow(display, screen), image.get(), region.x,
                                        region.y, AllPlanes);
    const int error = trap.take();
    if (read && error == 0) {
      result = to_rgba(image.get(), region.width, region.height);
    } else if (error != 0) {
      result = std::unexpected(AgentError(x_error_text(x, display, error)));
    }
    shm->XShmDetach(display, &segment);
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
  const XrandrApi* randr = xrandr();
  if (randr != nullptr && randr->XRRQueryExtension(display, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* monitors = randr->XRRGetMonitors(display, root, True, &count);
    for (int i = 0; i < count; ++i) {
      const auto& m = monitors[i];
      displays.push_back(Display{.x = m.x,
                                 .y = m.y,
                                 .width = static_cast<std::uint32_t>(std::max(m.width, 0)),
                                 .height = static_cast<std::uint32_t>(std::max(m.height, 0))});
    }
    if (monitors != nullptr) randr->XRRFreeMonitors(monitors);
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
  const X11Api& x = *connection->get_deleter().x;

  if (auto shared = capture_shared(x, display, region)) return std::move(*shared);

  ErrorTrap trap(x, display);
  ImagePtr image(x.XGetImage(display, DefaultRootWindow(display), region.x, region.y, region.width,
                             region.height, AllPlanes, ZPixmap));
  if (const int error = trap.take(); error != 0 || !image) {
    if (error == 0) return fail("The X server returned no image of the display.");
    return fail(x_error_text(x, display, error));
  }
  return to_rgba(image.get(), region.width, region.height);
}

}  // namespace movarin::platform
