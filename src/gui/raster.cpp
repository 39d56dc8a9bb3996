// The software rasteriser. Written by hand: no well-kept library draws the GUI library's
// vertex lists on a CPU without a GL emulation under it, and what the windows draw is small
// enough to do directly. Vertices are snapped to 1/256 pixel and coverage is decided with
// integer edge functions, as GPUs do, so that shared edges of adjacent triangles neither
// overlap nor leave gaps; each covered row is found as one span, so a long thin triangle of
// a fan costs its own pixels, not its bounding box.
//
// Index of this file:
//   Canvas
//   Pixels, texture sampling and triangle coverage
//   Drawing a frame's vertex lists
#include "gui/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace movarin::gui::raster {

// [SECTION] Canvas

void Canvas::resize(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
  pixels_.resize(std::size_t{width} * height);
}

void Canvas::clear(float red, float green, float blue) {
  const auto byte = [](float c) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
  };
  const std::uint32_t colour = 0xFF000000u | byte(red) << 16 | byte(green) << 8 | byte(blue);
  std::fill(pixels_.begin(), pixels_.end(), colour);
}

void Canvas::release() {
  width_ = height_ = 0;
  std::vector<std::uint32_t>().swap(pixels_);
}

// [SECTION] Pixels, texture sampling and triangle coverage

namespace {

constexpr std::int64_t kSubpixels = 256;
constexpr std::int64_t kHalfPixel = kSubpixels / 2;
// Positions beyond this many pixels from the origin are held there: no window is that big,
// and the edge functions' products stay well inside 64 bits.
constexpr float kFarthest = 1 << 20;

std::int64_t ceil_div(std::int64_t n, std::int64_t d) {  // d > 0
  return n >= 0 ? (n + d - 1) / d : -((-n) / d);
}

std::int64_t floor_div(std::int64_t n, std::int64_t d) {  // d > 0
  return n >= 0 ? n / d : -((-n + d - 1) / d);
}

float held(float pixels) {
  if (!(pixels > -kFarthest)) return -kFarthest;  // NaN too
  return std::min(pixels, kFarthest);
}

// Red, green, blue, alpha, each 0..255.
struct Colour {
  float r, g, b, a;
};

Colour unpack(ImU32 c) {
  return {static_cast<float>(c >> IM_COL32_R_SHIFT & 0xFFu),
          static_cast<float>(c >> IM_COL32_G_SHIFT & 0xFFu),
          static_cast<float>(c >> IM_COL32_B_SHIFT & 0xFFu),
          static_cast<float>(c >> IM_COL32_A_SHIFT & 0xFFu)};
}

std::uint32_t channel(float c) {
  return static_cast<std::uint32_t>(std::clamp(c, 0.0f, 255.0f) + 0.5f);
}

// Source over destination with straight alpha: src * a + dst * (1 - a).
void blend(std::uint32_t& dst, const Colour& src) {
  if (src.a >= 254.999f) {
    dst = 0xFF000000u | channel(src.r) << 16 | channel(src.g) << 8 | channel(src.b);
    return;
  }
  if (src.a <= 0.001f) return;
  const float a = src.a / 255.0f;
  const float keep = 1.0f - a;
  const auto mix = [&](float s, int shift) {
    return channel(s * a + static_cast<float>(dst >> shift & 0xFFu) * keep) << shift;
  };
  dst = 0xFF000000u | mix(src.r, 16) | mix(src.g, 8) | mix(src.b, 0);
}

// Where a texture coordinate falls between two texels, clamped at the edges as GL_LINEAR
// with GL_CLAMP_TO_EDGE samples: texel centres at +0.5.
struct Taps {
  std::uint32_t i0, i1;
  float f;
};

Taps taps(float coordinate, std::uint32_t size) {
  float t = coordinate * static_cast<float>(size) - 0.5f;
  if (!(t > -1.0f)) t = -1.0f;  // NaN too
  t = std::min(t, static_cast<float>(size));
  const float base = std::floor(t);
  const auto i = static_cast<std::int64_t>(base);
  const auto last = static_cast<std::int64_t>(size) - 1;
  return {static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, last)),
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(i + 1, 0, last)), t - base};
}

Colour sample(const TextureView& texture, float u, float v) {
  const Taps x = taps(u, texture.width);
  const Taps y = taps(v, texture.height);
  const auto lerp = [](float a, float b, float f) { return a + (b - a) * f; };
  if (texture.format == TextureView::Format::Alpha) {
    const std::uint8_t* row0 = texture.pixels + std::size_t{y.i0} * texture.width;
    const std::uint8_t* row1 = texture.pixels + std::size_t{y.i1} * texture.width;
    const float top = lerp(row0[x.i0], row0[x.i1], x.f);
    const float bottom = lerp(row1[x.i0], row1[x.i1], x.f);
    return {255.0f, 255.0f, 255.0f, lerp(top, bottom, y.f)};
  }
  const std::size_t stride = std::size_t{texture.width} * 4;
  const std::uint8_t* p00 = texture.pixels + y.i0 * stride + std::size_t{x.i0} * 4;
  const std::uint8_t* p10 = texture.pixels + y.i0 * stride + std::size_t{x.i1} * 4;
  const std::uint8_t* p01 = texture.pixels + y.i1 * stride + std::size_t{x.i0} * 4;
  const std::uint8_t* p11 = texture.pixels + y.i1 * stride + std::size_t{x.i1} * 4;
  float out[4];
  for (int c = 0; c < 4; ++c) {
    out[c] = lerp(lerp(p00[c], p10[c], x.f), lerp(p01[c], p11[c], x.f), y.f);
  }
  return {out[0], out[1], out[2], out[3]};
}

Colour modulate(const Colour& a, const Colour& b) {
  return {a.r * b.r / 255.0f, a.g * b.g / 255.0f, a.b * b.b / 255.0f, a.a * b.a / 255.0f};
}

// An attribute's plane over the triangle: value = at + dx * (x - x0) + dy * (y - y0), in
// pixels from the first vertex.
struct Plane {
  double at = 0.0;
  double dx = 0.0;
  double dy = 0.0;
  float value(double x, double y) const { return static_cast<float>(at + dx * x + dy * y); }
};

struct Point {
  std::int64_t x, y;  // in 1/256 pixel
};

class Triangle {
 public:
  Triangle(const ImDrawVert* a, const ImDrawVert* b, const ImDrawVert* c, Transform t) {
    v_[0] = a, v_[1] = b, v_[2] = c;
    for (int i = 0; i < 3; ++i) {
      // A corner that is not a number leaves the triangle out.
      if (!std::isfinite(v_[i]->pos.x) || !std::isfinite(v_[i]->pos.y)) return;
      p_[i] = snap(v_[i]->pos, t);
    }
    area_ = cross(p_[0], p_[1], p_[2]);
    if (area_ < 0) {
      std::swap(v_[1], v_[2]);
      std::swap(p_[1], p_[2]);
      area_ = -area_;
    }
  }

  void draw(Canvas& canvas, const PixelRect& clip, const TextureView* texture) const {
    if (area_ == 0) return;
    const auto [min_x, max_x] = std::minmax({p_[0].x, p_[1].x, p_[2].x});
    const auto [min_y, max_y] = std::minmax({p_[0].y, p_[1].y, p_[2].y});
    // Pixels whose centres lie within the bounds.
    const std::int64_t x0 =
        std::max<std::int64_t>(clip.x0, ceil_div(min_x - kHalfPixel, kSubpixels));
    const std::int64_t x1 =
        std::min<std::int64_t>(clip.x1, floor_div(max_x - kHalfPixel, kSubpixels) + 1);
    const std::int64_t y0 =
        std::max<std::int64_t>(clip.y0, ceil_div(min_y - kHalfPixel, kSubpixels));
    const std::int64_t y1 =
        std::min<std::int64_t>(clip.y1, floor_div(max_y - kHalfPixel, kSubpixels) + 1);
    if (x0 >= x1 || y0 >= y1) return;

    struct Edge {
      Point a;
      std::int64_t dx, dy, bias;
    };
    std::array<Edge, 3> edges;
    for (int e = 0; e < 3; ++e) {
      const Point a = p_[e];
      const Point b = p_[(e + 1) % 3];
      const std::int64_t dx = b.x - a.x;
      const std::int64_t dy = b.y - a.y;
      // A centre exactly on an edge belongs to the triangle when the edge is a left one or a
      // horizontal one with the inside above it: GL's top-left rule, whose y axis points up,
      // as the GPU drivers apply it to the GUI's frames.
      const bool top_left = (dy == 0 && dx < 0) || dy < 0;
      edges[e] = {a, dx, dy, top_left ? 0 : 1};
    }

    const Colour c0 = unpack(v_[0]->col);
    const Colour c1 = unpack(v_[1]->col);
    const Colour c2 = unpack(v_[2]->col);
    const bool flat_colour = v_[0]->col == v_[1]->col && v_[1]->col == v_[2]->col;
    const bool flat_uv = v_[0]->uv.x == v_[1]->uv.x && v_[1]->uv.x == v_[2]->uv.x &&
                         v_[0]->uv.y == v_[1]->uv.y && v_[1]->uv.y == v_[2]->uv.y;
    const bool sampled = texture != nullptr && !flat_uv;
    const Colour constant_texel = texture != nullptr && flat_uv
                                      ? sample(*texture, v_[0]->uv.x, v_[0]->uv.y)
                                      : Colour{255.0f, 255.0f, 255.0f, 255.0f};
    const bool solid = flat_colour && !sampled;
    const Colour solid_colour = modulate(c0, constant_texel);
    const std::uint32_t opaque = 0xFF000000u | channel(solid_colour.r) << 16 |
                                 channel(solid_colour.g) << 8 | channel(solid_colour.b);

    // Planes of the attributes, over pixel positions relative to the first vertex.
    const double ax = static_cast<double>(p_[1].x - p_[0].x) / kSubpixels;
    const double ay = static_cast<double>(p_[1].y - p_[0].y) / kSubpixels;
    const double bx = static_cast<double>(p_[2].x - p_[0].x) / kSubpixels;
    const double by = static_cast<double>(p_[2].y - p_[0].y) / kSubpixels;
    const double det = ax * by - bx * ay;
    const auto plane = [&](double a0, double a1, double a2) {
      const double d1 = a1 - a0;
      const double d2 = a2 - a0;
      return Plane{a0, (d1 * by - d2 * ay) / det, (d2 * ax - d1 * bx) / det};
    };
    const Plane r = plane(c0.r, c1.r, c2.r);
    const Plane g = plane(c0.g, c1.g, c2.g);
    const Plane b = plane(c0.b, c1.b, c2.b);
    const Plane a = plane(c0.a, c1.a, c2.a);
    const Plane u = plane(v_[0]->uv.x, v_[1]->uv.x, v_[2]->uv.x);
    const Plane v = plane(v_[0]->uv.y, v_[1]->uv.y, v_[2]->uv.y);
    const double origin_x = static_cast<double>(p_[0].x) / kSubpixels;
    const double origin_y = static_cast<double>(p_[0].y) / kSubpixels;

    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int64_t centre_y = y * kSubpixels + kHalfPixel;
      std::int64_t lo = x0;
      std::int64_t hi = x1;
      for (const Edge& e : edges) {
        // The edge function at the centre of pixel x of this row: at + step * x.
        const std::int64_t at = e.dx * (centre_y - e.a.y) - e.dy * (kHalfPixel - e.a.x);
        const std::int64_t step = -e.dy * kSubpixels;
        if (step > 0) {
          lo = std::max(lo, ceil_div(e.bias - at, step));
        } else if (step < 0) {
          hi = std::min(hi, floor_div(at - e.bias, -step) + 1);
        } else if (at < e.bias) {
          hi = lo;
        }
      }
      if (lo >= hi) continue;
      std::uint32_t* row = canvas.data() + static_cast<std::size_t>(y) * canvas.width();
      if (solid) {
        if (solid_colour.a >= 254.999f) {
          std::fill(row + lo, row + hi, opaque);
        } else {
          for (std::int64_t x = lo; x < hi; ++x) blend(row[x], solid_colour);
        }
        continue;
      }
      const double py = static_cast<double>(y) + 0.5 - origin_y;
      for (std::int64_t x = lo; x < hi; ++x) {
        const double px = static_cast<double>(x) + 0.5 - origin_x;
        Colour colour = flat_colour ? c0
                                    : Colour{r.value(px, py), g.value(px, py), b.value(px, py),
                                             a.value(px, py)};
        const Colour texel =
            sampled ? sample(*texture, u.value(px, py), v.value(px, py)) : constant_texel;
        blend(row[x], modulate(colour, texel));
      }
    }
  }

 private:
  static Point snap(const ImVec2& pos, Transform t) {
    const float x = held((pos.x - t.origin.x) * t.scale);
    const float y = held((pos.y - t.origin.y) * t.scale);
    return {std::llround(static_cast<double>(x) * kSubpixels),
            std::llround(static_cast<double>(y) * kSubpixels)};
  }
  static std::int64_t cross(Point a, Point b, Point c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  }

  const ImDrawVert* v_[3];
  Point p_[3]{};
  std::int64_t area_ = 0;
};

}  // namespace

// [SECTION] Drawing a frame's vertex lists

void draw_triangles(Canvas& canvas, std::span<const ImDrawVert> vertices,
                    std::span<const ImDrawIdx> indices, PixelRect clip, const TextureView* texture,
                    Transform transform) {
  clip.x0 = std::max(clip.x0, 0);
  clip.y0 = std::max(clip.y0, 0);
  clip.x1 = std::min(clip.x1, static_cast<int>(canvas.width()));
  clip.y1 = std::min(clip.y1, static_cast<int>(canvas.height()));
  if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) return;
  if (texture != nullptr &&
      (texture->pixels == nullptr || texture->width == 0 || texture->height == 0)) {
    return;
  }
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    if (indices[i] >= vertices.size() || indices[i + 1] >= vertices.size() ||
        indices[i + 2] >= vertices.size()) {
      continue;
    }
    Triangle(&vertices[indices[i]], &vertices[indices[i + 1]], &vertices[indices[i + 2]], transform)
        .draw(canvas, clip, texture);
  }
}

PixelRect scissor_of(const ImVec4& clip, Transform transform, std::uint32_t width,
                     std::uint32_t height) {
  // As the GL backend sets its scissor box: corners truncated to whole pixels, from the
  // bottom of the framebuffer.
  const auto px = [&](float points, float origin) {
    return held((points - origin) * transform.scale);
  };
  const float min_x = px(clip.x, transform.origin.x);
  const float min_y = px(clip.y, transform.origin.y);
  const float max_x = px(clip.z, transform.origin.x);
  const float max_y = px(clip.w, transform.origin.y);
  if (max_x <= min_x || max_y <= min_y) return {};
  const int fb_height = static_cast<int>(height);
  const int left = static_cast<int>(min_x);
  const int right = left + static_cast<int>(max_x - min_x);
  const int from_bottom = static_cast<int>(static_cast<float>(fb_height) - max_y);
  const int rows = static_cast<int>(max_y - min_y);
  PixelRect rect{left, fb_height - from_bottom - rows, right, fb_height - from_bottom};
  rect.x0 = std::max(rect.x0, 0);
  rect.y0 = std::max(rect.y0, 0);
  rect.x1 = std::min(rect.x1, static_cast<int>(width));
  rect.y1 = std::min(rect.y1, fb_height);
  return rect;
}

void draw(Canvas& canvas, const ImDrawData& data, float scale, const TextureLookup& textures) {
  const Transform transform{data.DisplayPos, scale};
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    const std::span<const ImDrawVert> all_vertices(list.VtxBuffer.Data,
                                                   static_cast<std::size_t>(list.VtxBuffer.Size));
    const std::span<const ImDrawIdx> all_indices(list.IdxBuffer.Data,
                                                 static_cast<std::size_t>(list.IdxBuffer.Size));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;  // the shell sets none
      if (cmd.VtxOffset > all_vertices.size() || cmd.IdxOffset > all_indices.size() ||
          cmd.ElemCount > all_indices.size() - cmd.IdxOffset) {
        continue;
      }
      const TextureView* texture = textures(cmd.GetTexID());
      if (texture == nullptr) continue;
      const PixelRect clip = scissor_of(cmd.ClipRect, transform, canvas.width(), canvas.height());
      draw_triangles(canvas, all_vertices.subspan(cmd.VtxOffset),
                     all_indices.subspan(cmd.IdxOffset, cmd.ElemCount), clip, texture, transform);
    }
  }
}

}  // namespace movarin::gui::raster
