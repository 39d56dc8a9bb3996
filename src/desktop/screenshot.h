// One screenshot of the whole virtual desktop: every display pasted into one RGBA image
// spanning their bounding box.
#pragma once

#include <vector>

#include "core/error.h"
#include "core/image.h"
#include "platform/screen.h"

namespace movarin {

// Where the displays come from; the system's screen-capture facility in the product, made-up
// displays in tests.
class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  virtual Result<std::vector<platform::Display>> list_displays() = 0;
  virtual Result<RgbaImage> capture_display(const platform::Display& display) = 0;
};

// The system's displays.
class SystemDisplaySource final : public DisplaySource {
 public:
  Result<std::vector<platform::Display>> list_displays() override;
  Result<RgbaImage> capture_display(const platform::Display& display) override;
};

// The virtual desktop's bounding box as one image, (0, 0) at its top-left corner; what no
// display covers stays transparent black, and a later display is drawn over an earlier one.
Result<RgbaImage> capture_virtual_desktop(DisplaySource& source);
Result<RgbaImage> capture_virtual_desktop();

}  // namespace movarin
