// Screen capture of a real X server: Xvfb with a known picture on its root window, captured
// by the built program (natively, or through Wine's GDI for the Windows build).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <thread>

#include "e2e/target.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

// Last: Xlib defines None, which GoogleTest uses as a name.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace movarin::testing {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Every pixel its own colour, so that a shifted, flipped or channel-swapped capture shows.
std::array<std::uint8_t, 3> pattern(int x, int y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>((x >> 8) << 4 | (y >> 8))};
}

// An Xvfb of its own, with the pattern as the root window's background, held until the end
// of the test. Xvfb picks a free display number itself (-displayfd, here into a file) so that
// tests running side by side never meet each other's server.
class XServer {
 public:
  explicit XServer(const std::vector<std::string>& options = {}) {
    const auto number_file = log_.path() / "display";
    std::vector<std::string> argv{"sh", "-c",
                                  "exec Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp "
                                  "\"$@\" 3>\"$0\"",
                                  number_file.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    server_ = std::make_unique<ChildProcess>(
        argv, ProcessOptions{.output_file = log_.path() / "xvfb.log"});
    // The number is written once the server accepts connections.
    for (int i = 0; i < 200 && server_->running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream file(number_file);
      std::string number;
      if (std::getline(file, number) && !number.empty()) {
        name_ = ":" + number;
        display_ = XOpenDisplay(name_.c_str());
        break;
      }
    }
    if (display_ != nullptr) paint();
  }
  ~XServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool started() const { return display_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  void paint() {
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    Visual* visual = DefaultVisual(display_, screen);
    const Pixmap pixmap = XCreatePixmap(display_, root, kWidth, kHeight, 24);
    XImage* image = XCreateImage(display_, visual, 24, ZPixmap, 0, nullptr, kWidth, kHeight, 32, 0);
    image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * kHeight));
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const auto [r, g, b] = pattern(x, y);
        XPutPixel(image, x, y,
                  static_cast<unsigned long>(r) << 16 | static_cast<unsigned long>(g) << 8 | b);
      }
    }
    const GC gc = XCreateGC(display_, pixmap, 0, nullptr);
    XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, kWidth, kHeight);
    XFreeGC(display_, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display_, root, pixmap);
    XClearWindow(display_, root);
    XSync(display_, False);
  }

  TempDir log_;
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
  Display* display_ = nullptr;
};

// A copy of the Wine prefix that the Windows build's tests run in, and its wineserver, ended
// with the copy.
class WinePrefixCopy {
 public:
  explicit WinePrefixCopy(std::filesystem::path path) : path_(std::move(path)) {
    const char* prefix = std::getenv("WINEPREFIX");
    const std::string source =
        prefix != nullptr ? prefix : std::string(std::getenv("HOME")) + "/.wine";
    run_process({"cp", "-a", source, path_.string()});
  }
  ~WinePrefixCopy() {
    run_process({"wineserver", "-k"}, ProcessOptions{.env = {{"WINEPREFIX", path_.string()}}});
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The server as it comes; without shared memory (read through the socket, as from a remote
// server); without RandR (the root window as the one display).
class ScreenCaptureOf : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ScreenCaptureOf, TheRootWindowPixelForPixel) {
  XServer server(GetParam());
  ASSERT_TRUE(server.started()) << "Xvfb did not start";
  TempDir temp;
  const auto out = temp.path() / "desktop.png";
  const auto& target = Target::current();
  ProcessOptions options{.env = {{"DISPLAY", server.name()}}};
  // A Wine process takes its X display from the prefix's wineserver and desktop, which
  // started without one: a copy of the prefix gets a server of its own on this display.
  std::optional<WinePrefixCopy> prefix;
  if (target.windows()) {
    prefix.emplace(temp.path() / "prefix");
    options.env.emplace("WINEPREFIX", prefix->path().string());
  }
  const ProcessResult result = target.run("capture_screen", {target.native(out)}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string eol = target.windows() ? "\r\n" : "\n";  // a console in text mode
  EXPECT_EQ(result.out, "0 0 1920 1080" + eol + "1920 x 1080" + eol);

  std::ifstream file(out, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  const auto image = decode_png(bytes);
  ASSERT_TRUE(image) << image.error().chain_text();
  ASSERT_EQ(image->width, 1920u);
  ASSERT_EQ(image->height, 1080u);
  int wrong = 0;
  if (target.windows()) {
    // Wine's screen device context shows Wine's own desktop surface, not what other X
    // clients drew on the root window: only the form of the capture can be checked there.
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) wrong += image->pixels[i] != 255;
    EXPECT_EQ(wrong, 0) << "pixels that are not opaque";
    return;
  }
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = &image->pixels[(std::size_t(y) * kWidth + x) * 4];
      const auto [r, g, b] = pattern(x, y);
      if (p[0] != r || p[1] != g || p[2] != b || p[3] != 255) {
        if (++wrong <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << " " << int(p[1])
                        << " " << int(p[2]) << " " << int(p[3]);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(ScreenCapture, ScreenCaptureOf,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"-extension", "MIT-SHM"},
                                           std::vector<std::string>{"-extension", "RANDR"}));

TEST(ScreenCapture, NoXDisplayIsAClearError) {
  const auto& target = Target::current();
  if (target.windows()) GTEST_SKIP() << "Wine does not start without a display of its own";
  TempDir temp;
  ProcessResult result = target.run("capture_screen", {target.native(temp.path() / "x.png")},
                                    ProcessOptions{.env = {{"DISPLAY", ":199.7"}}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Unable to open the X display \":199.7\".\n");
  result = target.run("capture_screen", {target.native(temp.path() / "x.png")},
                      ProcessOptions{.env = {{"DISPLAY", std::nullopt}}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Unable to open the X display: DISPLAY is not set.\n");
}

}  // namespace
}  // namespace movarin::testing
