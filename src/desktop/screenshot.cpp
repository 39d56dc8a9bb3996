// The virtual-desktop screenshot.
#include "desktop/screenshot.h"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <limits>

namespace movarin {

Result<std::vector<platform::Display>> SystemDisplaySource::list_displays() {
  return platform::list_displays();
}

Result<RgbaImage> SystemDisplaySource::capture_display(const platform::Display& display) {
  return platform::capture_display(display);
}

Result<RgbaImage> capture_virtual_desktop(DisplaySource& source) {
  auto displays =
      with_context(source.list_displays(), "Unable to enumerate displays for screen capture.");
  if (!displays) return forward_error(displays);
  // An empty list gives no bounding box, so it fails here instead of producing an image.
  if (displays->empty()) return fail("No displays are available for screen capture.");

  // 64-bit edges: x + width of a display far right would wrap in 32 bits and give a bogus
  // extent rather than one too large to hold.
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  // Edges start at the opposite extremes so the first display sets all four; with displays (-1920,
  // 0, 1920x1080) and (0, 0, 2560x1440) the box is -1920..2560 by 0..1440.
  std::int64_t top = left;
  std::int64_t right = std::numeric_limits<std::int64_t>::min();
  std::int64_t bottom = right;
  for (const auto& d : *displays) {
    left = std::min<std::int64_t>(left, d.x);
    top = std::min<std::int64_t>(top, d.y);
    right = std::max<std::int64_t>(right, std::int64_t{d.x} + d.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{d.y} + d.height);
  }
  // That box is 4480 x 1440; displays of zero size still give at least 1 x 1.
  const std::int64_t width = std::max<std::int64_t>(right - left, 1);
  const std::int64_t height = std::max<std::int64_t>(bottom - top, 1);
  // Each side must fit the image's 32-bit width and height.
  constexpr std::int64_t max_side = std::numeric_limits<std::uint32_t>::max();
  const auto too_large = [&] {
    return fmt::format("The virtual desktop of {} x {} pixels is too large to capture.", width,
                       height);
  };
  if (width > max_side || height > max_side) return fail(too_large());
  auto canvas =
      make_rgba_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  // A failed allocation keeps its own error and adds the size message as context.
  if (!canvas) return std::unexpected(std::move(canvas.error()).with_context(too_large()));

  for (const auto& d : *displays) {
    auto capture = with_context(source.capture_display(d),
                                fmt::format("Unable to capture display at ({}, {}).", d.x, d.y));
    if (!capture) return forward_error(capture);
    // Offsets are relative to the box's top-left corner, so the display at x = -1920 lands at
    // column 0.
    paste_rgba_image(*canvas, *capture, std::int64_t{d.x} - left, std::int64_t{d.y} - top);
  }
  return canvas;
}

// Uses the system's displays.
Result<RgbaImage> capture_virtual_desktop() {
  SystemDisplaySource source;
  return capture_virtual_desktop(source);
}

}  // namespace movarin
