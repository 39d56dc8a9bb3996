// Virtual X display. Xvfb picks a free display number itself (-displayfd, written into a
// file) so that suites running side by side never meet each other's server.
#include "support/xvfb.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "support/wait.h"

// Last: Xlib defines None and Status, which GoogleTest and our code use as names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace movarin::testing {

Xvfb::Xvfb(const std::vector<std::string>& options) {
  const auto number_file = dir_.path() / "display";
  std::vector<std::string> argv{"sh", "-c",
                                "exec Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp "
                                "-noreset \"$@\" 3>\"$0\"",
                                number_file.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  server_ =
      std::make_unique<ChildProcess>(argv, ProcessOptions{.output_file = dir_.path() / "xvfb.log"});
  // The number is written once the server accepts connections; a server that could not
  // start has ended by then.
  while_running(*server_, [&] {
    std::ifstream file(number_file);
    std::string number;
    if (!std::getline(file, number) || number.empty()) return false;
    display_ = ":" + number;
    return true;
  });
  // A key that the tests hold down stays one press however long a loaded machine keeps
  // xdotool from letting it go.
  if (!display_.empty()) run({"xset", "r", "off"});
}

Xvfb::~Xvfb() {
  // An interrupted Xvfb removes its lock file and socket; a killed one would leave them.
  if (!server_) return;
  server_->interrupt();
  server_->wait();
}

bool Xvfb::paint_pattern() const {
  Display* x = XOpenDisplay(display_.c_str());
  if (x == nullptr) return false;
  const int screen = DefaultScreen(x);
  const Window root = RootWindow(x, screen);
  const Pixmap pixmap = XCreatePixmap(x, root, kScreenWidth, kScreenHeight, 24);
  XImage* image = XCreateImage(x, DefaultVisual(x, screen), 24, ZPixmap, 0, nullptr, kScreenWidth,
                               kScreenHeight, 32, 0);
  image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * kScreenHeight));
  for (int row = 0; row < kScreenHeight; ++row) {
    for (int column = 0; column < kScreenWidth; ++column) {
      const auto [r, g, b] = screen_pattern(column, row);
      XPutPixel(image, column, row,
                static_cast<unsigned long>(r) << 16 | static_cast<unsigned long>(g) << 8 | b);
    }
  }
  const GC gc = XCreateGC(x, pixmap, 0, nullptr);
  XPutImage(x, pixmap, gc, image, 0, 0, 0, 0, kScreenWidth, kScreenHeight);
  XFreeGC(x, gc);
  XDestroyImage(image);
  XSetWindowBackgroundPixmap(x, root, pixmap);
  XClearWindow(x, root);
  XSync(x, False);
  // The background stays after this client leaves only when its resources are kept.
  XSetCloseDownMode(x, RetainPermanent);
  XCloseDisplay(x);
  return true;
}

struct ScreenReader::Impl {
  Display* display = nullptr;
};

ScreenReader::ScreenReader(const Xvfb& display) : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(display.display().c_str());
}

ScreenReader::~ScreenReader() {
  if (impl_->display != nullptr) XCloseDisplay(impl_->display);
}

RgbaImage ScreenReader::read(int x, int y, int width, int height) const {
  Display* d = impl_->display;
  if (d == nullptr || width <= 0 || height <= 0) return {};
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  RgbaImage out{std::uint32_t(width), std::uint32_t(height),
                RgbaImage::Pixels(std::size_t(width) * std::size_t(height) * 4)};
  std::uint8_t* p = out.pixels.data();
  // Read in place when the server sends the usual 32-bit little-endian pixels: a call per
  // pixel takes most of a frame's time on a full screen.
  const bool bgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                    image->red_mask == 0xff0000 && image->blue_mask == 0xff;
  for (int row = 0; row < height; ++row) {
    const auto* line = reinterpret_cast<const std::uint8_t*>(image->data) +
                       std::size_t(row) * std::size_t(image->bytes_per_line);
    for (int column = 0; column < width; ++column, p += 4) {
      if (bgrx) {
        p[0] = line[column * 4 + 2];
        p[1] = line[column * 4 + 1];
        p[2] = line[column * 4];
        p[3] = 255;
        continue;
      }
      const unsigned long pixel = XGetPixel(image, column, row);
      p[0] = static_cast<std::uint8_t>(pixel >> 16);
      p[1] = static_cast<std::uint8_t>(pixel >> 8);
      p[2] = static_cast<std::uint8_t>(pixel);
      p[3] = 255;
    }
  }
  XDestroyImage(image);
  return out;
}

ProcessResult Xvfb::run(const std::vector<std::string>& argv) const {
  ProcessOptions options;
  options.env.emplace("DISPLAY", display_);
  return run_process(argv, options);
}

namespace {

// The files of a prefix that Wine only ever reads: the system's executables, libraries and
// locale tables, nearly all of its size.
bool read_only_in_prefix(const std::filesystem::path& file) {
  static const std::set<std::string> kinds = {".acm", ".com",      ".cpl", ".dll", ".drv", ".ds",
                                              ".exe", ".msstyles", ".nls", ".ocx", ".sys", ".tlb"};
  std::string kind = file.extension().string();
  std::ranges::transform(kind, kind.begin(), [](unsigned char c) { return std::tolower(c); });
  return kinds.contains(kind);
}

// An account's temporary folder (drive_c/users/NAME/Temp): the tests that run in the shared
// prefix keep their own folders there, which come and go while it is copied and are no part
// of it.
bool temporary_folder(const std::filesystem::path& relative) {
  const std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
  return parts.size() == 4 && parts[0] == "drive_c" && parts[1] == "users" && parts[3] == "Temp";
}

}  // namespace

WinePrefixCopy::WinePrefixCopy(std::filesystem::path path) : path_(std::move(path)) {
  namespace fs = std::filesystem;
  const char* prefix = std::getenv("WINEPREFIX");
  const fs::path source = prefix != nullptr ? prefix : std::string(std::getenv("HOME")) + "/.wine";
  // What Wine only reads is linked, the rest copied: a whole copy would write some 700 MB for
  // each window test. Wine writes a registry file that has other links in place, through all
  // of them, so the registry and the settings files are copies of their own.
  fs::create_directories(path_);
  for (auto entry = fs::recursive_directory_iterator(source);
       entry != fs::recursive_directory_iterator(); ++entry) {
    const fs::path relative = entry->path().lexically_relative(source);
    const fs::path to = path_ / relative;
    if (entry->is_symlink()) {
      fs::copy_symlink(entry->path(), to);
    } else if (entry->is_directory()) {
      fs::create_directory(to);
      if (temporary_folder(relative)) entry.disable_recursion_pending();
    } else {
      // A link cannot reach across file systems: there, a copy too.
      std::error_code unlinked = std::make_error_code(std::errc::operation_not_supported);
      if (read_only_in_prefix(entry->path())) fs::create_hard_link(entry->path(), to, unlinked);
      std::error_code copied;
      if (unlinked) fs::copy_file(entry->path(), to, copied);
      // The server saves its registry into a new file that then takes the old one's name: a
      // file gone by the time it is read was such a step, and what replaced it is copied.
      if (copied && fs::exists(entry->path())) {
        throw fs::filesystem_error("cannot copy the prefix", entry->path(), to, copied);
      }
    }
  }
}

WinePrefixCopy::~WinePrefixCopy() {
  run_process({"wineserver", "-k"}, ProcessOptions{.env = {{"WINEPREFIX", path_.string()}}});
}

}  // namespace movarin::testing
