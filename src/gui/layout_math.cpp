// Layout arithmetic.
#include "gui/layout_math.h"

#include <algorithm>
#include <cmath>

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

bool moves_to_next_line(float x, float right, float width, bool first_of_line) {
  // Half a point of slack: widths measured in one frame and summed in the next differ in the
  // last bits, and an item that fitted must keep fitting.
  return !first_of_line && x + width > right + 0.5f;
}

std::vector<int> wrap_lines(float left, float right, std::span<const float> widths, float spacing) {
  std::vector<int> lines;
  lines.reserve(widths.size());
  int line = 0;
  float x = left;
  bool first_of_line = true;
  for (const float w : widths) {
    if (moves_to_next_line(x, right, w, first_of_line)) {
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

Rect anchored_rect(Vec2 at, Anchor anchor, Vec2 size) {
  const int column = static_cast<int>(anchor) % 3;  // left, centre, right
  const int line = static_cast<int>(anchor) / 3;    // top, centre, bottom
  const float x = at.x - size.x * 0.5f * static_cast<float>(column);
  const float y = at.y - size.y * 0.5f * static_cast<float>(line);
  return {{x, y}, {x + size.x, y + size.y}};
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
