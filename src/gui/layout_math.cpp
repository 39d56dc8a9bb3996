// Layout arithmetic.
#include "gui/layout_math.h"

#include <algorithm>
#include <cmath>

#include "gui/geometry.h"

namespace movarin::gui {

std::vector<float> right_to_left_positions(float right_edge, std::span<const float> widths,
                                           float spacing) {
  std::vector<float> left;
  left.reserve(widths.size());
  float end = right_edge;
  for (const float w : widths) {
    left.push_back(end - w);
    end -= w + spacing;
  }
  return left;
}

std::vector<int> wrap_lines(float left, float right, std::span<const float> widths, float spacing) {
  std::vector<int> lines;
  lines.reserve(widths.size());
  int line = 0;
  float x = left;
  bool first_of_line = true;
  for (const float w : widths) {
    if (!first_of_line && x + w > right) {
      ++line;
      x = left;
      first_of_line = true;
    }
    lines.push_back(line);
    x += w + spacing;
    first_of_line = false;
  }
  return lines;
}

float centred_top(float line_top, float line_height, float item_height) {
  return line_top + std::max(0.0f, (line_height - item_height) * 0.5f);
}

float shrunk_height(float content_height, float max_height) {
  return std::max(0.0f, std::min(content_height, max_height));
}

Rgba rgba_from_floats(float r, float g, float b, float a) {
  const auto channel = [](float v) {
    if (!(v > 0.0f)) return std::uint8_t{0};  // also NaN
    if (v >= 1.0f) return std::uint8_t{255};
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
  };
  return {channel(r), channel(g), channel(b), channel(a)};
}

}  // namespace movarin::gui
