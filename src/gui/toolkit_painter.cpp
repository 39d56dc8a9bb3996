// The painter, and the strokes and fills on whole pixels that the containers and widgets
// draw their frames with.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/text.h"
#include "gui/layout_math.h"
#include "gui/toolkit.h"
#include "gui/toolkit_internal.h"

namespace movarin::gui {

// Pixels a point in this frame: the display's scale, by which the renderer multiplies every
// position the draw lists hold.
float pixel_scale() {
  const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  return scale > 0.0f ? scale : 1.0f;
}

// The draw lists are built in points, and the GUI library would make the antialiased fringe
// of every edge one point wide: two pixels at 200 %, which blurs each edge over three. One
// pixel keeps the edges that lie on pixel boundaries exact, and curves as smooth as at
// 100 %. The fringe belongs to the window's draw list, reset by each window's begin.
void use_pixel_fringe() {
  ImGui::GetWindowDrawList()->_FringeScale = 1.0f / pixel_scale();
}

namespace {

// A position in points moved onto the nearest edge between pixels.
float snap(float points) {
  const float scale = pixel_scale();
  return std::round(points * scale) / scale;
}

// The whole pixels that a stroke of `width` points covers: at least one, so that a hairline
// never fades away, and never a fraction, which would blend the stroke with what lies
// beside it.
float stroke_pixels(float width) {
  return std::max(1.0f, std::round(width * pixel_scale()));
}

ImVec2 unit_normal(ImVec2 from, ImVec2 to) {
  const float dx = to.x - from.x;
  const float dy = to.y - from.y;
  const float length = std::sqrt(dx * dx + dy * dy);
  return length > 0.0f ? ImVec2{dy / length, -dx / length} : ImVec2{0.0f, 0.0f};
}

// Strokes the draw list's path as a closed outline `pixels` wide: full colour over the whole
// width and one pixel of fringe on each side. The GUI library's own strokes take no less
// than a point and a fringe of its own width, which at 150 % or 225 % is no whole number of
// pixels.
void stroke_closed_path(ImDrawList& draw, ImU32 colour, float pixels) {
  ImVector<ImVec2>& path = draw._Path;
  // Points that repeat the one before (where arcs meet a straight side of no length) give
  // no direction.
  int count = 0;
  for (int i = 0; i < path.Size; ++i) {
    if (count > 0 && std::abs(path[i].x - path[count - 1].x) < 1e-4f &&
        std::abs(path[i].y - path[count - 1].y) < 1e-4f) {
      continue;
    }
    path[count++] = path[i];
  }
  while (count > 1 && std::abs(path[0].x - path[count - 1].x) < 1e-4f &&
         std::abs(path[0].y - path[count - 1].y) < 1e-4f) {
    --count;
  }
  if (count < 2 || (colour & IM_COL32_A_MASK) == 0) {
    draw.PathClear();
    return;
  }
  const float scale = pixel_scale();
  const float core = (pixels * 0.5f - 0.5f) / scale;  // half the width of full colour
  const float edge = core + 1.0f / scale;             // where the fringe has faded out
  const ImVec2 uv = draw._Data->TexUvWhitePixel;
  const ImU32 clear = colour & ~IM_COL32_A_MASK;
  draw.PrimReserve(count * 18, count * 4);
  const unsigned int base = draw._VtxCurrentIdx;
  for (int i = 0; i < count; ++i) {
    const ImVec2 at = path[i];
    const ImVec2 before = unit_normal(path[(i + count - 1) % count], at);
    const ImVec2 after = unit_normal(at, path[(i + 1) % count]);
    // The mean of the two sides' normals, lengthened so that the width holds at a corner.
    ImVec2 n{(before.x + after.x) * 0.5f, (before.y + after.y) * 0.5f};
    const float length2 = n.x * n.x + n.y * n.y;
    if (length2 > 1e-6f) {
      const float stretch = std::min(1.0f / length2, 100.0f);
      n.x *= stretch;
      n.y *= stretch;
    }
    for (const auto& [offset, c] : {std::pair{edge, clear}, std::pair{core, colour},
                                    std::pair{-core, colour}, std::pair{-edge, clear}}) {
      draw.PrimWriteVtx({at.x + n.x * offset, at.y + n.y * offset}, uv, c);
    }
  }
  for (int i = 0; i < count; ++i) {
    const unsigned int a = base + static_cast<unsigned int>(i) * 4;
    const unsigned int b = base + static_cast<unsigned int>((i + 1) % count) * 4;
    for (unsigned int band = 0; band < 3; ++band) {
      for (const unsigned int v :
           {a + band, b + band, b + band + 1, a + band, b + band + 1, a + band + 1}) {
        draw.PrimWriteIdx(static_cast<ImDrawIdx>(v));
      }
    }
  }
  draw.PathClear();
}

}  // namespace

// An outline of `rect` in whole pixels of the stroke's colour, lying inside the rectangle's
// edge, outside it or centred on it, with the rectangle's corner radius at that edge.
void stroke_outline(ImDrawList& draw, Rect rect, Stroke stroke, float corner_radius,
                    StrokeSide side) {
  if (stroke.width <= 0.0f || stroke.colour.a == 0) return;
  const float scale = pixel_scale();
  const float pixels = stroke_pixels(stroke.width);
  // How far the stroke reaches beyond the edge, in pixels.
  const float reach = side == StrokeSide::Inside    ? 0.0f
                      : side == StrokeSide::Outside ? pixels
                                                    : pixels * 0.5f;
  const float half = pixels * 0.5f;
  const ImVec2 min{(std::round(rect.min.x * scale - reach) + half) / scale,
                   (std::round(rect.min.y * scale - reach) + half) / scale};
  const ImVec2 max{(std::round(rect.max.x * scale + reach) - half) / scale,
                   (std::round(rect.max.y * scale + reach) - half) / scale};
  if (max.x <= min.x || max.y <= min.y) {
    // No room inside the stroke: it covers the whole rectangle.
    draw.AddRectFilled({min.x - half / scale, min.y - half / scale},
                       {max.x + half / scale, max.y + half / scale}, im(stroke.colour));
    return;
  }
  draw.PathRect(min, max, std::max(0.0f, corner_radius + (reach - half) / scale));
  stroke_closed_path(draw, im(stroke.colour), pixels);
}

// A straight line along one axis as a band of whole pixels, or an antialiased line otherwise.
// A line at a whole coordinate covers the pixels after it, as the GUI library draws lines
// there; a wider one grows to both sides.
void stroke_line(ImDrawList& draw, ImVec2 from, ImVec2 to, Stroke stroke) {
  if (stroke.width <= 0.0f || stroke.colour.a == 0) return;
  const float scale = pixel_scale();
  const float pixels = stroke_pixels(stroke.width);
  const float before = std::floor((pixels - 1.0f) * 0.5f);
  const auto band = [&](float across) {
    const float first = std::round(across * scale) - before;
    return std::pair{first / scale, (first + pixels) / scale};
  };
  if (from.y == to.y) {
    const auto [top, bottom] = band(from.y);
    draw.AddRectFilled({snap(std::min(from.x, to.x)), top}, {snap(std::max(from.x, to.x)), bottom},
                       im(stroke.colour));
  } else if (from.x == to.x) {
    const auto [left, right] = band(from.x);
    draw.AddRectFilled({left, snap(std::min(from.y, to.y))}, {right, snap(std::max(from.y, to.y))},
                       im(stroke.colour));
  } else {
    draw.AddLine(from, to, im(stroke.colour), pixels / scale);
  }
}

// A card's fill and outline on whole pixels, the stroke lying inside the outline: a stroke
// of one point covers exactly the outermost rows and columns of pixels that a point takes,
// in its own colour.
void paint_frame(ImDrawList& draw, Rect rect, const CardStyle& style) {
  const Rect snapped{{snap(rect.min.x), snap(rect.min.y)}, {snap(rect.max.x), snap(rect.max.y)}};
  draw.AddRectFilled(im(snapped.min), im(snapped.max), im(style.fill), style.corner_radius);
  stroke_outline(draw, snapped, style.stroke, style.corner_radius, StrokeSide::Inside);
}

// Painter

Painter::Painter(Rect clip) : clip_(clip) {
  ImGui::GetWindowDrawList()->PushClipRect(im(clip.min), im(clip.max), true);
}

Painter::~Painter() {
  ImGui::GetWindowDrawList()->PopClipRect();
}

void Painter::fill_rect(Rect rect, Rgba colour, float corner_radius) {
  ImGui::GetWindowDrawList()->AddRectFilled(im(rect.min), im(rect.max), im(colour), corner_radius);
}

void Painter::stroke_rect(Rect rect, Stroke stroke, float corner_radius, StrokeSide side) {
  stroke_outline(*ImGui::GetWindowDrawList(), rect, stroke, corner_radius, side);
}

void Painter::line(Vec2 from, Vec2 to, Stroke stroke) {
  stroke_line(*ImGui::GetWindowDrawList(), im(from), im(to), stroke);
}

void Painter::frame(Rect rect, const CardStyle& style) {
  paint_frame(*ImGui::GetWindowDrawList(), rect, style);
}

Rect Painter::text(Vec2 at, Anchor anchor, std::string_view text, const TextStyle& style,
                   TextDirection direction) {
  std::string storage;
  const std::string_view shown = visual_order(utf8_prefix(text, kLabelLimit), storage, direction);
  ImFont* f = font_of(style, shown);
  const Rect box = anchored_rect(at, anchor, shown_size(shown, style));
  ImGui::GetWindowDrawList()->AddText(f, font_points(*f), im(box.min),
                                      im(style.colour.value_or(text_colour())), shown.data(),
                                      shown.data() + shown.size());
  return box;
}

void Painter::image(const Texture& texture, Rect rect, Vec2 uv_min, Vec2 uv_max) {
  ImGui::GetWindowDrawList()->AddImage(
      reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture.id)), im(rect.min),
      im(rect.max), im(uv_min), im(uv_max));
}

}  // namespace movarin::gui
