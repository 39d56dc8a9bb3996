// The screen-capture facility: the displays of the virtual desktop and a capture of each.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/image.h"

namespace movarin::platform {

// One display, in the virtual-desktop coordinates of the system: displays left of or above
// the origin have negative x or y. The rectangle is all that either system needs to capture
// it again.
struct Display {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Display&) const = default;
};

// Every display, in the system's order. Errors carry the system's message.
Result<std::vector<Display>> list_displays();

// What the display shows now, as opaque RGBA (alpha 255), display-sized.
Result<RgbaImage> capture_display(const Display& display);

}  // namespace movarin::platform
