// Where a window opens in its monitor's work area, without a display.
#include "gui/window_fit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace movarin::gui {
namespace {

constexpr WindowRequest kCapture{{1600, 960}, {1024, 720}, 0, 0};
constexpr WindowRequest kLauncher{{980, 700}, {860, 620}, 0, 0};
// A caption and borders as a Windows theme draws them at 100 % and at 150 %.
constexpr FrameExtents kFrame100{8, 31, 8, 8};
constexpr FrameExtents kFrame150{11, 45, 11, 11};
constexpr PixelRect kFullHd{0, 0, 1920, 1080};
constexpr PixelRect kFullHdTaskbar{0, 0, 1920, 1040};

WindowRequest at(WindowRequest request, int x, int y) {
  request.inner_x = x;
  request.inner_y = y;
  return request;
}

std::string text(const WindowFit& fit) {
  return std::to_string(fit.inner.x) + "," + std::to_string(fit.inner.y) + " " +
         std::to_string(fit.inner.width) + "x" + std::to_string(fit.inner.height) + " min " +
         std::to_string(fit.min_width) + "x" + std::to_string(fit.min_height);
}

TEST(WindowFit, OpensAtItsSizeWhereItFitsAndOtherwiseAtTheLargestThatFits) {
  struct Case {
    std::string what;
    PixelRect screen;
    PixelRect work_area;
    float scale;
    FrameExtents frame;
    WindowRequest request;
    std::string fit;  // inner x,y widthxheight, min widthxheight
  };
  const std::vector<Case> cases{
      // Fits: where and as large as asked, the minimum as asked.
      {"1080p at 100 %", kFullHd, kFullHdTaskbar, 1.0f, kFrame100, at(kCapture, 34, 57),
       "34,57 1600x960 min 1024x720"},
      {"launcher, 1080p at 100 %", kFullHd, kFullHdTaskbar, 1.0f, kFrame100, at(kLauncher, 34, 57),
       "34,57 980x700 min 860x620"},
      // The window with its frame as wide and as tall as the work area, the minimum no
      // larger than that: at 150 % even the minimum (1536 x 1080) does not fit.
      {"1080p at 150 % with a taskbar", kFullHd, kFullHdTaskbar, 1.5f, kFrame150,
       at(kCapture, 37, 71), "11,45 1898x984 min 1536x984"},
      {"1080p at 200 %, no frame, no taskbar",
       kFullHd,
       kFullHd,
       2.0f,
       {},
       kCapture,
       "0,0 1920x1080 min 1920x1080"},
      {"launcher, 1080p at 150 % with a taskbar", kFullHd, kFullHdTaskbar, 1.5f, kFrame150,
       at(kLauncher, 37, 71), "37,45 1470x984 min 1290x930"},
      {"launcher, 1080p at 200 %", kFullHd, kFullHdTaskbar, 2.0f, kFrame150, at(kLauncher, 11, 45),
       "11,45 1898x984 min 1720x984"},
      {"1366 x 768 at 100 % with a taskbar",
       {0, 0, 1366, 768},
       {0, 0, 1366, 728},
       1.0f,
       kFrame100,
       at(kCapture, 34, 57),
       "8,31 1350x689 min 1024x689"},
      {"launcher, 1366 x 768 at 100 %",
       {0, 0, 1366, 768},
       {0, 0, 1366, 728},
       1.0f,
       kFrame100,
       at(kLauncher, 34, 57),
       "34,31 980x689 min 860x620"},
      // Fits, but not where the system put it: moved in the least that keeps it inside.
      {"placed past the right edge", kFullHd, kFullHdTaskbar, 1.0f, kFrame100,
       at(kLauncher, 1500, 300), "932,300 980x700 min 860x620"},
      {"taskbar at the left",
       kFullHd,
       {60, 0, 1860, 1080},
       1.0f,
       {},
       kLauncher,
       "60,0 980x700 min 860x620"},
      {"taskbar at the top",
       kFullHd,
       {0, 48, 1920, 1032},
       1.0f,
       kFrame100,
       at(kLauncher, 8, 31),
       "8,79 980x700 min 860x620"},
      // A second monitor left of and above the first, with negative coordinates.
      {"monitor left of the primary",
       {-1280, -200, 1280, 1024},
       {-1280, -200, 1280, 984},
       1.25f,
       kFrame100,
       at(kCapture, -1200, -100),
       "-1272,-169 1264x945 min 1264x900"},
      // A work area the screen does not hold counts as the whole screen; one that crosses
      // the screen's edge, as the part of it on the screen.
      {"empty work area", kFullHd, {0, 0, 0, 0}, 2.0f, {}, kCapture, "0,0 1920x1080 min 1920x1080"},
      {"work area of another screen",
       kFullHd,
       {1920, 0, 1920, 1040},
       2.0f,
       {},
       kCapture,
       "0,0 1920x1080 min 1920x1080"},
      {"work area past the screen",
       kFullHd,
       {0, 0, 3840, 1040},
       2.0f,
       {},
       kCapture,
       "0,0 1920x1040 min 1920x1040"},
      // No minimum asked: none set. A frame larger than the area leaves the window at
      // least a pixel.
      {"no minimum", kFullHd, kFullHd, 1.0f, {}, {{640, 480}, {0, 0}, 5, 6}, "5,6 640x480 min 0x0"},
      {"frame larger than the area",
       {0, 0, 40, 30},
       {0, 0, 40, 30},
       1.0f,
       kFrame150,
       kCapture,
       "11,45 18x1 min 18x1"},
      // Sizes in points round to whole pixels, half away from zero.
      {"half pixels",
       kFullHd,
       kFullHd,
       1.5f,
       {},
       {{901, 601}, {0, 0}, 0, 0},
       "0,0 1352x902 min 0x0"},
  };
  for (const Case& c : cases) {
    const WindowFit fit = fit_window(c.screen, c.work_area, c.scale, c.frame, c.request);
    EXPECT_EQ(text(fit), c.fit) << c.what;
  }
}

}  // namespace
}  // namespace movarin::gui
