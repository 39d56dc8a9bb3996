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
#include "support/xvfb.h"

namespace movarin::testing {
namespace {

// The server as it comes; without shared memory (read through the socket, as from a remote
// server); without RandR (the root window as the one display).
class ScreenCaptureOf : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ScreenCaptureOf, TheRootWindowPixelForPixel) {
  Xvfb server(GetParam());
  ASSERT_TRUE(server.started()) << "Xvfb did not start";
  ASSERT_TRUE(server.paint_pattern());
  TempDir temp;
  const auto out = temp.path() / "desktop.png";
  const auto& target = Target::current();
  ProcessOptions options{.env = {{"DISPLAY", server.display()}}};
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
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const std::uint8_t* p = &image->pixels[(std::size_t(y) * kScreenWidth + x) * 4];
      const auto [r, g, b] = screen_pattern(x, y);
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
