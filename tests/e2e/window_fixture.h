// An agent machine with a virtual X display, for the suites that drive windows with
// xdotool: the programs run on the display natively and, for the Windows build, through a
// copy of the Wine prefix whose desktop runs on it (Wine's programs reach a display only
// through their prefix's desktop).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "e2e/agent_fixture.h"
#include "support/xvfb.h"

namespace movarin::testing {

// A window's place and size on the screen, in pixels.
struct WindowBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The pixels of a window's picture, and how strokes lie in them.
class Pixels {
 public:
  using Colour = std::array<int, 3>;
  explicit Pixels(const RgbaImage& image) : image_(image) {}

  Colour at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &image_.pixels[(std::size_t(y) * image_.width + x) * 4];
    return Colour{p[0], p[1], p[2]};
  }

  // One edge met along a row (or a column) walking right (or down) from `from`, past
  // pixels of `outside`: the pixels of neither colour before the stroke, the stroke's own
  // pixels, and those of neither colour before `inside`.
  struct Edge {
    std::uint32_t at = 0;  // the stroke's first pixel
    int blended_before = 0;
    int stroke = 0;
    int blended_after = 0;
    std::uint32_t end = 0;  // the first pixel of `inside`
  };
  Edge edge(std::uint32_t from, std::uint32_t across, bool down, Colour outside, Colour stroke,
            Colour inside) const {
    const std::uint32_t limit = down ? image_.height : image_.width;
    const auto colour = [&](std::uint32_t i) { return down ? at(across, i) : at(i, across); };
    std::uint32_t i = from;
    while (i < limit && colour(i) == outside) ++i;
    Edge e;
    while (i < limit && colour(i) != stroke && colour(i) != inside && e.blended_before < 8) {
      ++e.blended_before;
      ++i;
    }
    e.at = i;
    while (i < limit && colour(i) == stroke) ++e.stroke, ++i;
    while (i < limit && colour(i) != inside && e.blended_after < 8) ++e.blended_after, ++i;
    e.end = i;
    return e;
  }

 private:
  const RgbaImage& image_;
};

class WindowMachine : public AgentMachine {
 protected:
  // `xvfb_options` go to the display's server ("-screen", "0", "16500x1000x24").
  explicit WindowMachine(const std::vector<std::string>& xvfb_options = {})
      : display_(xvfb_options) {}

  void SetUp() override;

  // The agent's environment on this display.
  ProcessOptions display_options() const;
  // The same for a window program: its debug lines of the windows go, with the rest of its
  // output, to `log_name` in the machine's folder. Under the sanitizer build the system's GL
  // and X libraries keep allocations to the end, which leak checking would report as the
  // program's, so it is off.
  ProcessOptions window_options(const std::string& log_name) const;

  // The first visible window of the program, waited for as long as `process` runs (empty
  // when it ended first or none came before the bound of a hang): by its application id, the
  // WM_CLASS, natively; Wine names X windows after the executable, so by its title there.
  std::string find_window(const std::string& app_id, const std::string& title,
                          ChildProcess& process) const;
  // Waits, for as long as `process` runs, until its window log `log_name` reports a frame
  // shown after the log's first line that holds `after` (after its start when empty): the
  // screen then shows all that the window had taken by that line.
  bool wait_for_frame(ChildProcess& process, const std::string& log_name,
                      std::string_view after = {}) const;
  // The same, once, without waiting.
  bool frame_shown(const std::string& log_name, std::string_view after = {}) const;
  WindowBox geometry(const std::string& window) const;

  // The display's scale for windows opened from now on, as dots an inch (96 is 1.0): the
  // X resources' Xft.dpi natively; under Wine the prefix's LogPixels, which Wine reads from
  // the user's desktop settings, older releases from the hardware profile (both are set).
  void set_display_dpi(int dpi) const;

  // A picture of `window` (the whole screen by default) among the test artefacts, named
  // after the target.
  void screenshot(const std::string& name, const std::string& window = "root") const;
  // The window's pixels as the screen shows them (alpha 255), read back for exact checks;
  // empty when the window cannot be read.
  RgbaImage pixels(const std::string& window) const;

  Xvfb display_;
  std::optional<WinePrefixCopy> prefix_;
};

}  // namespace movarin::testing
