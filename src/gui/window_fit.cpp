// The window's size and place in its monitor's work area.
#include "gui/window_fit.h"

#include <algorithm>
#include <cmath>

namespace movarin::gui {
namespace {

int to_pixels(float points, float scale) {
  return static_cast<int>(std::lround(std::max(points, 0.0f) * scale));
}

PixelRect usable_area(const PixelRect& screen, const PixelRect& work_area) {
  const int left = std::max(screen.x, work_area.x);
  const int top = std::max(screen.y, work_area.y);
  const int right = std::min(screen.x + screen.width, work_area.x + work_area.width);
  const int bottom = std::min(screen.y + screen.height, work_area.y + work_area.height);
  if (work_area.width <= 0 || work_area.height <= 0 || right <= left || bottom <= top) {
    return screen;
  }
  return {left, top, right - left, bottom - top};
}

// The outer edge's start on one axis: where the system put it, moved the least that keeps
// the window inside [start, start + length); a window as long as the area starts at its start.
int place(int wanted, int outer_length, int start, int length) {
  return std::max(start, std::min(wanted, start + length - outer_length));
}

}  // namespace

WindowFit fit_window(const PixelRect& screen, const PixelRect& work_area, float scale,
                     const FrameExtents& frame, const WindowRequest& request) {
  if (!(scale > 0.0f)) scale = 1.0f;
  const PixelRect area = usable_area(screen, work_area);
  const int frame_width = frame.left + frame.right;
  const int frame_height = frame.top + frame.bottom;
  // A frame larger than the area still leaves the window a pixel of its own.
  const int room_width = std::max(1, area.width - frame_width);
  const int room_height = std::max(1, area.height - frame_height);
  WindowFit fit;
  fit.inner.width = std::clamp(to_pixels(request.inner_size.x, scale), 1, room_width);
  fit.inner.height = std::clamp(to_pixels(request.inner_size.y, scale), 1, room_height);
  fit.min_width = std::min(to_pixels(request.min_inner_size.x, scale), fit.inner.width);
  fit.min_height = std::min(to_pixels(request.min_inner_size.y, scale), fit.inner.height);
  fit.inner.x =
      place(request.inner_x - frame.left, fit.inner.width + frame_width, area.x, area.width) +
      frame.left;
  fit.inner.y =
      place(request.inner_y - frame.top, fit.inner.height + frame_height, area.y, area.height) +
      frame.top;
  return fit;
}

}  // namespace movarin::gui
