// Plain values of the window toolkit: points, rectangles and colours. They carry no GUI
// library type, so window state can hold them and be tested without a window.
#pragma once

#include <algorithm>
#include <cstdint>

namespace movarin::gui {

// A position or size in points (the toolkit's logical pixels).
struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Rect {
  Vec2 min;
  Vec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  Vec2 size() const { return {width(), height()}; }
  Vec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
  bool contains(Vec2 p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
  // The part of this rectangle inside `clip`; empty rectangles keep min <= max.
  Rect intersect(const Rect& clip) const {
    Rect r{{std::max(min.x, clip.min.x), std::max(min.y, clip.min.y)},
           {std::min(max.x, clip.max.x), std::min(max.y, clip.max.y)}};
    r.max.x = std::max(r.max.x, r.min.x);
    r.max.y = std::max(r.max.y, r.min.y);
    return r;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// An unmultiplied sRGB colour with 8 bits per channel.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

constexpr Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {r, g, b, 255};
}
constexpr Rgba rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return {r, g, b, a};
}
inline constexpr Rgba kWhite = rgb(255, 255, 255);
inline constexpr Rgba kTransparent = rgba(0, 0, 0, 0);

// A colour from 0..1 floats (clamped, rounded to the nearest 8-bit step), as window clear
// colours are given.
Rgba rgba_from_floats(float r, float g, float b, float a);

// The packed form the renderer takes: red in the lowest byte, alpha in the highest.
constexpr std::uint32_t pack_abgr(Rgba c) {
  return static_cast<std::uint32_t>(c.r) | static_cast<std::uint32_t>(c.g) << 8 |
         static_cast<std::uint32_t>(c.b) << 16 | static_cast<std::uint32_t>(c.a) << 24;
}

struct Stroke {
  float width = 0.0f;
  Rgba colour = kTransparent;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

// Inner or outer margins, in points.
struct Margin {
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;
  static constexpr Margin same(float m) { return {m, m, m, m}; }
  static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
  friend bool operator==(const Margin&, const Margin&) = default;
};

}  // namespace movarin::gui
