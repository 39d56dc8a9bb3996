// Where a window opens: at the size it asks for where the work area of its monitor holds it, and
// otherwise the largest size that it holds, apart from any window system so that the rule can
// be tested without a display.
#pragma once

#include "gui/geometry.h"

namespace movarin::gui {

// A rectangle of the desktop in the window system's pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// What the window system draws around a window's inner area, in pixels.
struct FrameExtents {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct WindowFit {
  // Where the inner area goes and its size, in pixels: with the frame around it, the window
  // lies inside the work area.
  PixelRect inner;
  // The least inner size the user may resize it to, in pixels: the wanted minimum, but never
  // more than the size it opens at, which the window system would otherwise grow it to.
  int min_width = 0;
  int min_height = 0;
  friend bool operator==(const WindowFit&, const WindowFit&) = default;
};

struct WindowRequest {
  Vec2 inner_size;      // points
  Vec2 min_inner_size;  // points; zero for none
  // Where the window system put the inner area of the new window: it stays there unless the
  // window would then cross the work area's edge.
  int inner_x = 0;
  int inner_y = 0;
};

// `work_area` is the monitor's `screen` less its taskbars; one that is empty or lies outside
// the screen (a stale value of a window manager) counts as the whole screen. `scale` is the
// pixels a point of the monitor.
WindowFit fit_window(const PixelRect& screen, const PixelRect& work_area, float scale,
                     const FrameExtents& frame, const WindowRequest& request);

}  // namespace movarin::gui
