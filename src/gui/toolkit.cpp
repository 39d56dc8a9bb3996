// The toolkit layer. ImGui lays items out top-down; rows, right-to-left groups, columns
// and cards are built here from groups placed at computed positions. Sizes an item had in
// the previous frame (kept in the window's state storage) centre it in its line, wrap it
// to the next one or place it from the right edge.
#include "gui/toolkit.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text.h"
#include "gui/layout_math.h"
#include "gui/shell_internal.h"

namespace movarin::gui {

namespace {

ImU32 im(Rgba c) {
  return pack_abgr(c);
}
ImVec4 im4(Rgba c) {
  return ImGui::ColorConvertU32ToFloat4(pack_abgr(c));
}
ImVec2 im(Vec2 v) {
  return {v.x, v.y};
}
Vec2 vec(ImVec2 v) {
  return {v.x, v.y};
}

Theme g_theme;

// The horizontal extent (and lower edge) that content at this level may use.
struct Region {
  float left = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

enum class LayoutKind { Vertical, Row, RightToLeft };

struct Layout {
  LayoutKind kind = LayoutKind::Vertical;
  ImGuiID id = 0;
  bool wrap = false;
  int index = 0;
  float left = 0.0f;
  float right = 0.0f;
  float x = 0.0f;         // Row: where the next item starts; RightToLeft: where it ends
  float line_top = 0.0f;  // top of the current line
  int line = 0;
  float line_height_before = 0.0f;  // the current line's height in the previous frame
  float line_height = 0.0f;         // so far in this frame
  float first_x = 0.0f;             // where the first item started
};

struct CardFrame {
  CardStyle style;
  ImVec2 origin;
  float parent_right = 0.0f;
  ImDrawList* draw_list = nullptr;
  ImDrawListSplitter splitter;
};

struct ColumnsFrame {
  ImVec2 origin;
  float width = 0.0f;
  int index = 0;
};

struct ScrollFrame {
  ImGuiID id = 0;
  ScrollOptions options;
  bool stick = false;
  bool widened_clip = false;
};

struct FrameState {
  std::vector<Region> regions;
  std::vector<Layout> layouts;
  std::vector<std::unique_ptr<CardFrame>> cards;
  std::vector<ColumnsFrame> columns;
  std::vector<ScrollFrame> scrolls;
  std::vector<bool> floating_visible;
  int next_layout_id = 0;
  float bottom_panel_height = 0.0f;
};
FrameState g_frame;

ImGuiStorage& storage() {
  return *ImGui::GetStateStorage();
}

ImGuiID key(ImGuiID seed, int index, int field) {
  const int data[2] = {index, field};
  return ImHashData(data, sizeof(data), seed);
}

enum Field { kWidth, kHeight, kLineHeight, kRowWidth };

ImGuiID new_layout_id() {
  return ImGui::GetID(reinterpret_cast<const void*>(
      static_cast<std::intptr_t>(0x4C00000 + g_frame.next_layout_id++)));
}

Region current_region() {
  if (!g_frame.regions.empty()) return g_frame.regions.back();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  return {window->ContentRegionRect.Min.x, window->ContentRegionRect.Max.x,
          window->ContentRegionRect.Max.y};
}

void push_region(float left, float right, float bottom) {
  g_frame.regions.push_back({left, std::max(left, right), bottom});
}
void pop_region() {
  if (!g_frame.regions.empty()) g_frame.regions.pop_back();
}

void push_vertical() {
  g_frame.layouts.push_back({});
}
void pop_layout() {
  if (!g_frame.layouts.empty()) g_frame.layouts.pop_back();
}

Layout* enclosing_line_layout() {
  if (g_frame.layouts.empty()) return nullptr;
  Layout& top = g_frame.layouts.back();
  return top.kind == LayoutKind::Vertical ? nullptr : &top;
}

// Every widget and container is one item of the layout around it: in a row it is placed
// and measured as a group; top-down it simply follows the previous item.
void begin_item(bool may_wrap = true) {
  Layout* layout = enclosing_line_layout();
  if (layout == nullptr) return;
  ImGuiStorage& s = storage();
  const float width_before = s.GetFloat(key(layout->id, layout->index, kWidth), -1.0f);
  const float height_before = s.GetFloat(key(layout->id, layout->index, kHeight), -1.0f);
  float x = 0.0f;
  if (layout->kind == LayoutKind::Row) {
    if (may_wrap && layout->wrap && width_before >= 0.0f &&
        moves_to_next_line(layout->x, layout->right, width_before,
                           layout->index == 0 || layout->x <= layout->left)) {
      s.SetFloat(key(layout->id, layout->line, kLineHeight), layout->line_height);
      layout->line_top += layout->line_height + ImGui::GetStyle().ItemSpacing.y;
      layout->line += 1;
      layout->line_height = 0.0f;
      layout->line_height_before = s.GetFloat(key(layout->id, layout->line, kLineHeight), 0.0f);
      layout->x = layout->left;
    }
    x = layout->x;
  } else {
    x = layout->x - std::max(0.0f, width_before);
  }
  const float y = centred_top(layout->line_top, layout->line_height_before,
                              height_before >= 0.0f ? height_before : 0.0f);
  ImGui::SetCursorScreenPos({x, y});
  ImGui::BeginGroup();
}

void end_item(bool counts_for_height = true) {
  Layout* layout = enclosing_line_layout();
  if (layout == nullptr) return;
  ImGui::EndGroup();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGuiStorage& s = storage();
  s.SetFloat(key(layout->id, layout->index, kWidth), max.x - min.x);
  s.SetFloat(key(layout->id, layout->index, kHeight), counts_for_height ? max.y - min.y : 0.0f);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  if (layout->kind == LayoutKind::Row) {
    layout->x = max.x + spacing;
  } else {
    layout->x = min.x - spacing;
  }
  if (counts_for_height) layout->line_height = std::max(layout->line_height, max.y - min.y);
  layout->index += 1;
}

FontFace face_of(const TextStyle& style) {
  return style.monospace ? FontFace::Monospace
         : style.strong  ? FontFace::Strong
                         : FontFace::Proportional;
}

// The font of a text about to be drawn or measured; what the atlas lacks for it is noted.
ImFont* font_of(const TextStyle& style, std::string_view text = {}) {
  note_text(text, face_of(style), style.size);
  return font(face_of(style), style.size);
}

float local_x(float screen_x) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  return screen_x - window->Pos.x + window->Scroll.x;
}

struct TextScope {
  TextScope(const TextStyle& style, Rgba fallback, std::string_view text) {
    ImGui::PushFont(font_of(style, text));
    ImGui::PushStyleColor(ImGuiCol_Text, im4(style.colour.value_or(fallback)));
  }
  ~TextScope() {
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  TextScope(const TextScope&) = delete;
  TextScope& operator=(const TextScope&) = delete;
};

// The size of a text already in visual order.
Vec2 shown_size(std::string_view shown, const TextStyle& style) {
  ImFont* f = font_of(style, shown);
  return vec(
      f->CalcTextSizeA(font_points(*f), FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size()));
}

// A row of a wrapped text in visual order.
std::string_view row_text(std::string_view text, const TextRow& row, std::string& storage) {
  return visual_order(text.substr(row.begin, row.end - row.begin), storage, row.direction);
}

// Keeps the region's right edge in the window's content bounds, so that auto-sized windows
// and groups measure content that reached the edge.
void extend_content_to(float x) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, x);
}

// Where the character after the one at `at` starts, at most `end`; bytes that continue no
// character count as characters of their own, so that a step never passes four bytes.
std::size_t next_character(std::string_view text, std::size_t at, std::size_t end) {
  const std::size_t limit = std::min(end, at + 4);
  return std::min(utf8_skip_continuations(text, at + 1, limit), end);
}

// Texts up to this size are handed to the GUI library whole; it lays them out every frame
// and builds the geometry of all their rows, which costs nothing at this size.
constexpr std::size_t kDirectTextLimit = 2048;

// Long wrapped texts, wrapped once and drawn row by row. The key names the text by where it
// lies and a sample of its bytes: a text changed in place, same size, same buffer, would be
// missed only if every sampled byte stayed the same, and then it is still drawn whole, only
// broken at the old places.
struct WrapKey {
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t sample = 0;
  const ImFont* font = nullptr;
  float width = 0.0f;
  bool operator==(const WrapKey&) const = default;
};
struct WrapKeyHash {
  std::size_t operator()(const WrapKey& k) const {
    std::size_t h = std::hash<const void*>()(k.data);
    for (const std::size_t v :
         {k.size, k.sample, std::hash<const void*>()(k.font), std::hash<float>()(k.width)}) {
      h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
};
struct WrapEntry {
  std::vector<TextRow> rows;
  float width = 0.0f;
  int used = 0;  // the frame it was last drawn in
};
struct WrapCache {
  ImGuiContext* context = nullptr;
  std::uint64_t atlas_generation = 0;
  int frame = 0;
  std::unordered_map<WrapKey, WrapEntry, WrapKeyHash> entries;
};
WrapCache g_wraps;

std::size_t sample_bytes(std::string_view text) {
  constexpr std::size_t kSamples = 256;
  std::size_t h = 1469598103934665603ULL;
  const std::size_t step = std::max<std::size_t>(1, text.size() / kSamples);
  for (std::size_t i = 0; i < text.size(); i += step) {
    h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ULL;
  }
  if (!text.empty()) h = (h ^ static_cast<unsigned char>(text.back())) * 1099511628211ULL;
  return h;
}

void wrap_rows(const ImFont& f, float size, std::string_view text, float width,
               std::vector<TextRow>& rows) {
  const float scale = size / f.FontSize;  // advances are stored at the rasterised size
  width = std::max(width, 1.0f);
  const char* base = text.data();
  std::size_t at = 0;
  while (true) {
    const std::size_t newline = text.find('\n', at);
    const std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
    const TextDirection direction = paragraph_direction(text.substr(at, line_end - at));
    std::size_t s = at;
    do {
      // The wrapping function is given at most one row's worth of bytes, so that a line of
      // glyphs without width costs no more than any other.
      std::size_t limit = std::min(line_end, s + kRowLimit);
      if (limit < line_end) limit = utf8_character_start(text, limit, s);
      std::size_t end = static_cast<std::size_t>(
          f.CalcWordWrapPositionA(scale, base + s, base + limit, width) - base);
      if (end <= s) end = next_character(text, s, line_end);
      rows.push_back({s, std::min(end, line_end), direction});
      s = end;
      // The blanks where a line was broken belong to neither row.
      while (s < line_end && (text[s] == ' ' || text[s] == '\t')) ++s;
    } while (s < line_end);
    if (newline == std::string_view::npos) break;
    at = newline + 1;
  }
}

const WrapEntry& cached_wrap(std::string_view text, const TextStyle& style, ImFont* f,
                             float width) {
  const WrapKey key{text.data(), text.size(), sample_bytes(text), f, width};
  WrapEntry& entry = g_wraps.entries[key];
  if (entry.rows.empty()) {
    entry.rows = wrap_text(text, style, width);
    entry.width = rows_width(text, entry.rows, style);
  }
  entry.used = g_wraps.frame;
  return entry;
}

// Pixels a point in this frame: the display's scale, by which the renderer multiplies every
// position the draw lists hold.
float pixel_scale() {
  const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  return scale > 0.0f ? scale : 1.0f;
}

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

// The draw lists are built in points, and the GUI library would make the antialiased fringe
// of every edge one point wide: two pixels at 200 %, which blurs each edge over three. One
// pixel keeps the edges that lie on pixel boundaries exact, and curves as smooth as at
// 100 %. The fringe belongs to the window's draw list, reset by each window's begin.
void use_pixel_fringe() {
  ImGui::GetWindowDrawList()->_FringeScale = 1.0f / pixel_scale();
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

// The keyboard's order across windows. The GUI library's Tab keeps to the window that has
// the focus; where a window's first or last widget is passed, the next window's first (or
// the previous window's last) takes the focus, in the order the windows are drawn, so that
// Tab reaches every widget of a window and of the floating windows over it.
struct TabStops {
  ImGuiWindow* root = nullptr;
  ImGuiID first = 0;
  ImGuiID last = 0;
  bool first_takes_text = false;
  bool last_takes_text = false;
};
struct TabRing {
  std::vector<TabStops> previous;  // as the last frame drew them
  std::vector<TabStops> current;
  ImGuiID pending = 0;  // to take the focus when it is drawn
  bool pending_takes_text = false;
};
TabRing g_tabs;

// After a widget that the keyboard can reach, while it is enabled.
void note_tab_stop(bool takes_text = false) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = ImGui::GetItemID();
  if (id == 0 || window == nullptr) return;
  ImGuiWindow* root = window->RootWindowForNav;
  auto found = std::ranges::find(g_tabs.current, root, &TabStops::root);
  if (found == g_tabs.current.end()) {
    g_tabs.current.push_back({root, id, id, takes_text, takes_text});
  } else {
    found->last = id;
    found->last_takes_text = takes_text;
  }
  if (id == g_tabs.pending) {
    g_tabs.pending = 0;
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(id, window);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    if (g_tabs.pending_takes_text) ImGui::ActivateItemByID(id);
  }
}

// At the start of a frame, before any window: a Tab that would wrap around the window with
// the focus goes on to the next window instead.
void pass_tab_between_windows() {
  g_tabs.previous = std::move(g_tabs.current);
  g_tabs.current.clear();
  g_tabs.pending = 0;  // a widget that was to take the focus and was not drawn
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g_tabs.previous.size() < 2 || g.NavWindow == nullptr || g.NavId == 0) return;
  if (!ImGui::IsKeyPressed(ImGuiKey_Tab) || g.IO.KeyCtrl || g.IO.KeyAlt) return;
  const std::size_t count = g_tabs.previous.size();
  const auto here =
      std::ranges::find(g_tabs.previous, g.NavWindow->RootWindowForNav, &TabStops::root);
  if (here == g_tabs.previous.end()) return;
  const std::size_t at = static_cast<std::size_t>(here - g_tabs.previous.begin());
  const bool back = g.IO.KeyShift;
  if (g.NavId != (back ? here->first : here->last)) return;
  const TabStops& next = g_tabs.previous[(at + (back ? count - 1 : 1)) % count];
  ImGui::NavMoveRequestCancel();
  if (g.ActiveId != 0) ImGui::ClearActiveID();
  g_tabs.pending = back ? next.last : next.first;
  g_tabs.pending_takes_text = back ? next.last_takes_text : next.first_takes_text;
}

}  // namespace

// Shell hooks

void begin_toolkit_frame() {
  g_frame = {};
  apply_theme(g_theme);
  pass_tab_between_windows();
  // Wrapped texts belong to the window that drew them, and are let go once no frame has
  // drawn them for a while.
  if (g_wraps.context != ImGui::GetCurrentContext() ||
      g_wraps.atlas_generation != atlas_generation()) {
    // Rows measured with stand-in glyphs or sizes are measured again with the real ones.
    g_wraps.entries.clear();
    g_wraps.context = ImGui::GetCurrentContext();
    g_wraps.atlas_generation = atlas_generation();
  }
  if (++g_wraps.frame % 64 == 0) {
    std::erase_if(g_wraps.entries,
                  [](const auto& entry) { return g_wraps.frame - entry.second.used > 64; });
  }
}

void end_toolkit_frame() {
  // A layout that left a container open has broken its own frame; the next frame starts
  // clean rather than carrying the fault on.
  g_frame.layouts.clear();
  g_frame.regions.clear();
}

// Theme

Theme dark_theme() {
  Theme t;
  t.noninteractive = {
      rgb(30, 30, 30), rgb(30, 30, 30), {1.0f, rgb(62, 62, 62)}, {1.0f, rgb(170, 170, 170)}};
  t.inactive = {rgb(58, 58, 58), rgb(58, 58, 58), {0.0f, kTransparent}, {1.0f, rgb(200, 200, 200)}};
  t.hovered = {
      rgb(72, 72, 72), rgb(72, 72, 72), {1.0f, rgb(150, 150, 150)}, {1.5f, rgb(240, 240, 240)}};
  t.active = {rgb(52, 52, 52), rgb(52, 52, 52), {1.0f, kWhite}, {2.0f, kWhite}};
  t.open = {rgb(30, 30, 30), rgb(44, 44, 44), {1.0f, rgb(62, 62, 62)}, {1.0f, rgb(210, 210, 210)}};
  t.selection_fill = rgb(0, 90, 130);
  t.selection_stroke = {1.0f, rgb(190, 220, 255)};
  t.faint_bg = rgb(36, 36, 36);
  t.extreme_bg = rgb(12, 12, 12);
  t.code_bg = rgb(64, 64, 64);
  t.window_fill = rgb(30, 30, 30);
  t.panel_fill = rgb(30, 30, 30);
  return t;
}

Rgba text_colour() {
  return g_theme.text_override.value_or(g_theme.noninteractive.fg_stroke.colour);
}

const Theme& current_theme() {
  return g_theme;
}

void apply_theme(const Theme& theme) {
  g_theme = theme;
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 6.0f;
  style.ChildRounding = 0.0f;
  style.FrameRounding = 3.0f;
  style.PopupRounding = 4.0f;
  style.ScrollbarRounding = 6.0f;
  style.GrabRounding = 3.0f;
  style.WindowBorderSize = 1.0f;
  style.FrameBorderSize = 0.0f;
  style.ItemSpacing = {8.0f, 4.0f};
  style.FramePadding = {6.0f, 3.0f};
  style.DisabledAlpha = 0.45f;
  ImVec4* c = style.Colors;
  const Rgba text = text_colour();
  c[ImGuiCol_Text] = im4(text);
  c[ImGuiCol_TextDisabled] = im4(theme.noninteractive.fg_stroke.colour);
  c[ImGuiCol_WindowBg] = im4(theme.window_fill);
  c[ImGuiCol_ChildBg] = im4(kTransparent);
  c[ImGuiCol_PopupBg] = im4(theme.window_fill);
  c[ImGuiCol_Border] = im4(theme.noninteractive.bg_stroke.colour);
  c[ImGuiCol_BorderShadow] = im4(kTransparent);
  c[ImGuiCol_FrameBg] = im4(theme.inactive.bg_fill);
  c[ImGuiCol_FrameBgHovered] = im4(theme.hovered.bg_fill);
  c[ImGuiCol_FrameBgActive] = im4(theme.active.bg_fill);
  c[ImGuiCol_TitleBg] = im4(theme.faint_bg);
  c[ImGuiCol_TitleBgActive] = im4(theme.hovered.weak_bg_fill);
  c[ImGuiCol_TitleBgCollapsed] = im4(theme.faint_bg);
  c[ImGuiCol_MenuBarBg] = im4(theme.faint_bg);
  c[ImGuiCol_ScrollbarBg] = im4(theme.extreme_bg);
  c[ImGuiCol_ScrollbarGrab] = im4(theme.inactive.weak_bg_fill);
  c[ImGuiCol_ScrollbarGrabHovered] = im4(theme.hovered.weak_bg_fill);
  c[ImGuiCol_ScrollbarGrabActive] = im4(theme.active.weak_bg_fill);
  c[ImGuiCol_CheckMark] = im4(theme.inactive.fg_stroke.colour);
  c[ImGuiCol_SliderGrab] = im4(theme.inactive.fg_stroke.colour);
  c[ImGuiCol_SliderGrabActive] = im4(theme.active.fg_stroke.colour);
  c[ImGuiCol_Button] = im4(theme.inactive.weak_bg_fill);
  c[ImGuiCol_ButtonHovered] = im4(theme.hovered.weak_bg_fill);
  c[ImGuiCol_ButtonActive] = im4(theme.active.weak_bg_fill);
  c[ImGuiCol_Header] = im4(theme.selection_fill);
  c[ImGuiCol_HeaderHovered] = im4(theme.hovered.bg_fill);
  c[ImGuiCol_HeaderActive] = im4(theme.active.bg_fill);
  c[ImGuiCol_Separator] = im4(theme.noninteractive.bg_stroke.colour);
  c[ImGuiCol_SeparatorHovered] = im4(theme.hovered.bg_stroke.colour);
  c[ImGuiCol_SeparatorActive] = im4(theme.active.bg_stroke.colour);
  c[ImGuiCol_ResizeGrip] = im4(theme.inactive.weak_bg_fill);
  c[ImGuiCol_ResizeGripHovered] = im4(theme.hovered.weak_bg_fill);
  c[ImGuiCol_ResizeGripActive] = im4(theme.active.weak_bg_fill);
  c[ImGuiCol_TextSelectedBg] = im4(theme.selection_fill);
  c[ImGuiCol_NavHighlight] = im4(theme.selection_stroke.colour);
  c[ImGuiCol_TableRowBgAlt] = im4(theme.faint_bg);
}

// Text

void label(std::string_view text, const TextStyle& style) {
  std::string storage;
  const std::string_view shown = visual_order(utf8_prefix(text, kLabelLimit), storage);
  begin_item();
  {
    TextScope scope(style, text_colour(), shown);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  }
  end_item();
}

void wrapped_label(std::string_view text, const TextStyle& style) {
  begin_item();
  // The GUI library wraps a text in the order it is drawn; a text that is reordered is
  // wrapped in reading order here, and each row ordered by itself.
  const bool direct = text.size() <= kDirectTextLimit;
  if (direct && !needs_reordering(text)) {
    TextScope scope(style, text_colour(), text);
    ImGui::PushTextWrapPos(local_x(current_region().right));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
  } else {
    ImFont* f = font_of(style);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float wrap_width = std::max(1.0f, current_region().right - at.x);
    WrapEntry own;
    if (direct) {
      own.rows = wrap_text(text, style, wrap_width);
      own.width = rows_width(text, own.rows, style);
    }
    const WrapEntry& wrapped = direct ? own : cached_wrap(text, style, f, wrap_width);
    const float row_height = font_points(*f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 clip_min = draw->GetClipRectMin();
    const ImVec2 clip_max = draw->GetClipRectMax();
    const std::size_t count = wrapped.rows.size();
    const auto row_at = [&](float y) {
      const float row = std::floor((y - at.y) / row_height);
      if (!(row > 0.0f)) return std::size_t{0};
      return std::min(count, static_cast<std::size_t>(row));
    };
    const ImU32 colour = im(style.colour.value_or(text_colour()));
    std::string storage;
    for (std::size_t i = row_at(clip_min.y); i < std::min(count, row_at(clip_max.y) + 1); ++i) {
      const std::string_view shown = row_text(text, wrapped.rows[i], storage);
      note_text(shown, face_of(style), style.size);
      draw->AddText(f, font_points(*f), {at.x, at.y + row_height * static_cast<float>(i)}, colour,
                    shown.data(), shown.data() + shown.size());
    }
    ImGui::Dummy({wrapped.width, row_height * static_cast<float>(count)});
  }
  end_item();
}

Vec2 text_size(std::string_view text, const TextStyle& style) {
  std::string storage;
  return shown_size(visual_order(utf8_prefix(text, kLabelLimit), storage), style);
}

std::vector<TextRow> wrap_text(std::string_view text, const TextStyle& style, float width) {
  std::vector<TextRow> rows;
  // What the atlas lacks is noted with the wrapping; rows measured with stand-ins are
  // measured again once the atlas changed (atlas_generation).
  ImFont* f = font_of(style, text);
  wrap_rows(*f, font_points(*f), text, width, rows);
  return rows;
}

float rows_width(std::string_view text, std::span<const TextRow> rows, const TextStyle& style) {
  ImFont* f = font_of(style);
  float widest = 0.0f;
  std::string storage;
  for (const TextRow& row : rows) {
    const std::string_view shown = row_text(text, row, storage);
    widest = std::max(widest, f->CalcTextSizeA(font_points(*f), FLT_MAX, 0.0f, shown.data(),
                                               shown.data() + shown.size())
                                  .x);
  }
  return widest;
}

float line_height(const TextStyle& style) {
  return font_points(*font_of(style));
}

float item_spacing() {
  return ImGui::GetStyle().ItemSpacing.y;
}

float item_spacing_x() {
  return ImGui::GetStyle().ItemSpacing.x;
}

Rect visible_rect() {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  return {vec(draw->GetClipRectMin()), vec(draw->GetClipRectMax())};
}

void space(float points) {
  // The item spacing that followed the previous item stays: the gap is added to it, whatever
  // its size. No spacing follows the gap itself, so that gaps in a row add up.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
  ImGui::Dummy({0.0f, std::max(0.0f, points)});
  ImGui::PopStyleVar();
}

// Widgets

bool button(std::string_view caption, const ButtonOptions& options) {
  begin_item();
  bool used = false;
  {
    ImGui::BeginDisabled(!options.enabled);
    std::string storage;
    const std::string text(visual_order(caption, storage));
    TextScope scope(options.text, g_theme.text_override.value_or(g_theme.inactive.fg_stroke.colour),
                    text);
    if (options.small) {
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                          {ImGui::GetStyle().FramePadding.x * 0.75f, 0.0f});
    }
    const ImVec2 size = options.size ? im(*options.size) : ImVec2(0.0f, 0.0f);
    used = ImGui::Button(text.c_str(), size) && options.enabled;
    if (options.enabled) note_tab_stop();
    if (options.small) ImGui::PopStyleVar();
    ImGui::EndDisabled();
  }
  end_item();
  return used;
}

bool selectable(std::string_view caption, bool selected, const TextStyle& text) {
  begin_item();
  bool used = false;
  {
    ImGui::PushStyleColor(ImGuiCol_Button, im4(selected ? g_theme.selection_fill : kTransparent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                          im4(selected ? g_theme.selection_fill : g_theme.hovered.weak_bg_fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, im4(g_theme.active.weak_bg_fill));
    std::string storage;
    const std::string label_text(visual_order(caption, storage));
    TextScope scope(text, selected ? g_theme.selection_stroke.colour : text_colour(), label_text);
    used = ImGui::Button(label_text.c_str());
    note_tab_stop();
    ImGui::PopStyleColor(3);
  }
  end_item();
  return used;
}

bool checkbox(std::string_view caption, bool& value) {
  begin_item();
  std::string storage;
  const std::string text(visual_order(caption, storage));
  note_text(text);
  const bool used = ImGui::Checkbox(text.c_str(), &value);
  note_tab_stop();
  end_item();
  return used;
}

TextEditResult text_edit(std::string& value, std::string_view hint, float width) {
  begin_item();
  ImGui::PushID(&value);
  const float w = std::isinf(width) ? available_width() : width;
  ImGui::SetNextItemWidth(std::max(1.0f, w));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, im4(g_theme.extreme_bg));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, im4(g_theme.extreme_bg));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, im4(g_theme.extreme_bg));
  // The hint is weak text, so that an empty field does not read as one already filled in.
  ImVec4 hint_colour = im4(g_theme.noninteractive.fg_stroke.colour);
  hint_colour.w *= 0.45f;
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, hint_colour);
  const std::string hint_text(hint);
  note_text(value);
  note_text(hint);
  // The GUI library edits and draws the text in reading order. While the field is not being
  // edited, a text that needs reordering is drawn in visual order over the field, whose own
  // drawing of it is hidden; the cursor, the selection and the typing go on in reading order.
  // One line shows, so a label's worth of the text is all that is ordered.
  std::string storage;
  const std::string_view start = utf8_prefix(value, kLabelLimit);
  const std::string_view shown = visual_order(start, storage);
  const bool overlay =
      shown.data() != start.data() && ImGui::GetActiveID() != ImGui::GetID("##edit");
  const ImU32 value_colour = ImGui::GetColorU32(ImGuiCol_Text);
  if (overlay) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  TextEditResult result;
  result.entered = ImGui::InputTextWithHint("##edit", hint_text.c_str(), &value,
                                            ImGuiInputTextFlags_EnterReturnsTrue);
  result.changed = ImGui::IsItemEdited();
  note_tab_stop(true);
  if (overlay) {
    ImGui::PopStyleColor();
    note_text(shown);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect({min.x + padding.x, min.y}, {max.x - padding.x, max.y}, true);
    draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), {min.x + padding.x, min.y + padding.y},
                  value_colour, shown.data(), shown.data() + shown.size());
    draw->PopClipRect();
  }
  ImGui::PopStyleColor(4);
  // The outline in whole pixels, as cards draw theirs.
  const Stroke border{1.0f, g_theme.inactive.bg_stroke.width > 0.0f
                                ? g_theme.inactive.bg_stroke.colour
                                : g_theme.noninteractive.bg_stroke.colour};
  stroke_outline(*ImGui::GetWindowDrawList(), last_item_rect(), border,
                 ImGui::GetStyle().FrameRounding, StrokeSide::Inside);
  ImGui::PopID();
  end_item();
  return result;
}

void separator() {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Stroke stroke = g_theme.noninteractive.bg_stroke;
  if (Layout* layout = enclosing_line_layout()) {
    const float top = layout->line_top;
    const float height = std::max(layout->line_height_before, ImGui::GetTextLineHeight());
    begin_item();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = 2.0f;
    ImGui::Dummy({width, 0.0f});
    const float x = std::floor((at.x + width * 0.5f) * pixel_scale()) / pixel_scale();
    stroke_line(*draw, {x, top}, {x, top + height}, stroke);
    end_item(false);
    return;
  }
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = current_region().right;
  ImGui::Dummy({std::max(0.0f, right - at.x), 1.0f});
  const float y = std::floor(at.y * pixel_scale()) / pixel_scale();
  stroke_line(*draw, {at.x, y}, {right, y}, stroke);
}

void spinner(float size) {
  begin_item();
  const float extent = size > 0.0f ? size : ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({extent, extent});
  const ImVec2 centre{at.x + extent * 0.5f, at.y + extent * 0.5f};
  const float radius = extent * 0.5f - 1.5f;
  const float t = static_cast<float>(ImGui::GetTime());
  constexpr float kTau = 2.0f * std::numbers::pi_v<float>;
  const float start = std::fmod(t * kTau * 0.8f, kTau);
  // The arc breathes between a quarter and three quarters of a turn as it rotates.
  const float sweep = kTau * (0.5f + 0.25f * std::sin(t * 2.0f));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + sweep, 24);
  draw->PathStroke(im(text_colour()), 0, 2.0f);
  request_repaint_from_widget(std::chrono::milliseconds(33));
  end_item();
}

// Rows and columns

void open_row(bool wrap) {
  begin_item();
  if (enclosing_line_layout() == nullptr) ImGui::BeginGroup();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const Region region = current_region();
  Layout layout;
  layout.kind = LayoutKind::Row;
  layout.id = new_layout_id();
  layout.wrap = wrap;
  layout.left = origin.x;
  layout.right = region.right;
  layout.x = origin.x;
  layout.line_top = origin.y;
  layout.line_height_before = storage().GetFloat(key(layout.id, 0, kLineHeight), 0.0f);
  g_frame.layouts.push_back(layout);
}

void close_row() {
  if (g_frame.layouts.empty()) return;
  const Layout layout = g_frame.layouts.back();
  storage().SetFloat(key(layout.id, layout.line, kLineHeight), layout.line_height);
  g_frame.layouts.pop_back();
  if (enclosing_line_layout() == nullptr) {
    ImGui::EndGroup();
  } else {
    end_item();
  }
}

namespace {
// A layout that takes the rest of the line it stands in, so that it never moves to a line
// of its own.
Layout& open_rest_of_line(LayoutKind kind) {
  const Region region = current_region();
  begin_item(false);
  if (enclosing_line_layout() == nullptr) ImGui::BeginGroup();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  Layout layout;
  layout.kind = kind;
  layout.id = new_layout_id();
  layout.left = origin.x;
  layout.right = region.right;
  layout.x = region.right;
  layout.line_top = origin.y;
  layout.line_height_before = storage().GetFloat(key(layout.id, 0, kLineHeight), 0.0f);
  g_frame.layouts.push_back(layout);
  // The group reaches the right edge even before its items are known.
  extend_content_to(region.right);
  return g_frame.layouts.back();
}
}  // namespace

void open_right_to_left() {
  open_rest_of_line(LayoutKind::RightToLeft);
}

void close_right_to_left() {
  close_row();
}

void open_right_aligned() {
  Layout& layout = open_rest_of_line(LayoutKind::Row);
  // The items' widths are known from the previous frame.
  const float width_before = storage().GetFloat(key(layout.id, 0, kRowWidth), 0.0f);
  layout.x = layout.first_x = std::max(layout.left, layout.right - width_before);
}

void close_right_aligned() {
  if (g_frame.layouts.empty()) return;
  const Layout& layout = g_frame.layouts.back();
  const float width =
      layout.index > 0 ? layout.x - ImGui::GetStyle().ItemSpacing.x - layout.first_x : 0.0f;
  storage().SetFloat(key(layout.id, 0, kRowWidth), std::max(0.0f, width));
  close_row();
}

void open_column(float width) {
  begin_item();
  ImGui::BeginGroup();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  push_region(origin.x, origin.x + width, current_region().bottom);
  push_vertical();
  extend_content_to(origin.x + width);
}

void close_column() {
  pop_layout();
  pop_region();
  ImGui::EndGroup();
  end_item();
}

void open_equal_columns(int count) {
  begin_item();
  ImGui::BeginGroup();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const Region region = current_region();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const int n = std::max(1, count);
  const float width =
      std::max(0.0f, (region.right - origin.x - spacing * static_cast<float>(n - 1)) / n);
  g_frame.columns.push_back({origin, width, 0});
  ImGui::BeginGroup();
  push_region(origin.x, origin.x + width, region.bottom);
  push_vertical();
}

void next_equal_column() {
  if (g_frame.columns.empty()) return;
  ColumnsFrame& columns = g_frame.columns.back();
  pop_layout();
  const float bottom = g_frame.regions.empty() ? 0.0f : g_frame.regions.back().bottom;
  pop_region();
  ImGui::EndGroup();
  columns.index += 1;
  const float x = columns.origin.x + static_cast<float>(columns.index) *
                                         (columns.width + ImGui::GetStyle().ItemSpacing.x);
  ImGui::SetCursorScreenPos({x, columns.origin.y});
  ImGui::BeginGroup();
  push_region(x, x + columns.width, bottom);
  push_vertical();
  extend_content_to(x + columns.width);
}

void close_equal_columns() {
  if (g_frame.columns.empty()) return;
  pop_layout();
  pop_region();
  ImGui::EndGroup();
  g_frame.columns.pop_back();
  ImGui::EndGroup();
  end_item();
}

// Cards

void open_card(const CardStyle& style) {
  const Region parent = current_region();
  begin_item();
  auto frame = std::make_unique<CardFrame>();
  frame->style = style;
  frame->origin = ImGui::GetCursorScreenPos();
  frame->parent_right = parent.right;
  frame->draw_list = ImGui::GetWindowDrawList();
  // The card's content goes into the upper channel, so that its background, drawn once the
  // content's size is known, ends up behind it.
  frame->splitter.Split(frame->draw_list, 2);
  frame->splitter.SetCurrentChannel(frame->draw_list, 1);
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(
      {frame->origin.x + style.inner.left, frame->origin.y + style.inner.top});
  ImGui::BeginGroup();
  push_region(frame->origin.x + style.inner.left, parent.right - style.inner.right,
              parent.bottom - style.inner.bottom);
  push_vertical();
  g_frame.cards.push_back(std::move(frame));
}

Rect close_card() {
  if (g_frame.cards.empty()) return {};
  std::unique_ptr<CardFrame> frame = std::move(g_frame.cards.back());
  g_frame.cards.pop_back();
  pop_layout();
  pop_region();
  ImGui::EndGroup();
  const CardStyle& style = frame->style;
  ImVec2 content_max = ImGui::GetItemRectMax();
  content_max.x = std::max(content_max.x, frame->origin.x + style.inner.left);
  content_max.y = std::max(content_max.y, frame->origin.y + style.inner.top);
  ImVec2 outer_max{content_max.x + style.inner.right, content_max.y + style.inner.bottom};
  if (style.fill_width) outer_max.x = std::max(outer_max.x, frame->parent_right);
  ImGui::SetCursorScreenPos(frame->origin);
  ImGui::Dummy({outer_max.x - frame->origin.x, outer_max.y - frame->origin.y});
  ImGui::EndGroup();

  ImDrawList* draw = frame->draw_list;
  frame->splitter.SetCurrentChannel(draw, 0);
  paint_frame(*draw, {vec(frame->origin), vec(outer_max)}, style);
  frame->splitter.Merge(draw);
  end_item();
  return {vec(frame->origin), vec(outer_max)};
}

// Scroll areas

void open_scroll_area(std::string_view id, const ScrollOptions& options) {
  const Region region = current_region();
  begin_item();
  const std::string name(id);
  const ImGuiID sid = ImGui::GetID(name.c_str());
  ImGuiStorage& s = storage();
  const float content_w = s.GetFloat(key(sid, 0, kWidth), -1.0f);
  const float content_h = s.GetFloat(key(sid, 0, kHeight), -1.0f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float avail_w = std::max(1.0f, region.right - origin.x);
  const float avail_h = std::max(1.0f, region.bottom - origin.y);
  const float limit_h = std::isinf(options.max_height) ? avail_h : options.max_height;
  float h = limit_h;
  if (options.shrink_height) h = content_h < 0.0f ? 1.0f : shrunk_height(content_h, limit_h);
  const bool scrollbar = content_h > h + 0.5f;
  const float bar = scrollbar ? ImGui::GetStyle().ScrollbarSize : 0.0f;
  float w = avail_w;
  if (options.shrink_width && content_w >= 0.0f) w = std::min(avail_w, content_w + bar);
  // The keyboard moves through the area's widgets as through those around it, in one
  // order, rather than stopping at the area itself.
  ImGui::BeginChild(sid, {std::max(1.0f, w), std::max(1.0f, h)}, false,
                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NavFlattened);
  use_pixel_fringe();
  const bool stick =
      options.stick_to_bottom && ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
  // An area that shows all of its content lets its glyphs show whole: a glyph may draw a
  // little outside the line that holds it (an underscore on the line's last pixel row, its
  // antialiasing past it, a fallback font's descender), and the window's clipping rounds to
  // whole points, which at 150 % are not whole pixels. Nothing lies hidden there to show.
  const bool fits =
      content_h >= 0.0f && !scrollbar && content_w >= 0.0f && content_w + bar <= w + 0.5f;
  if (fits) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float overhang = std::max(2.0f / pixel_scale(), ImGui::GetFontSize() * 0.25f);
    ImRect clip(window->Pos.x - overhang, window->Pos.y - overhang,
                window->Pos.x + window->Size.x + overhang,
                window->Pos.y + window->Size.y + overhang);
    if (window->ParentWindow != nullptr) clip.ClipWithFull(window->ParentWindow->ClipRect);
    ImGui::PushClipRect(clip.Min, clip.Max, false);
  }
  const ImVec2 inner = ImGui::GetCursorScreenPos();
  // The content is laid out against what the area could have, not what it shrank to, so a
  // shrunk area never narrows its own content.
  push_region(inner.x, inner.x + avail_w - bar, inner.y + std::max(h, content_h));
  push_vertical();
  g_frame.scrolls.push_back({sid, options, stick, fits});
}

void close_scroll_area() {
  if (g_frame.scrolls.empty()) return;
  const ScrollFrame frame = g_frame.scrolls.back();
  g_frame.scrolls.pop_back();
  pop_layout();
  pop_region();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 content{window->DC.CursorMaxPos.x - window->DC.CursorStartPos.x,
                       window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y};
  if (frame.stick) ImGui::SetScrollHereY(1.0f);
  if (frame.widened_clip) ImGui::PopClipRect();
  ImGui::EndChild();
  ImGuiStorage& s = storage();
  s.SetFloat(key(frame.id, 0, kWidth), content.x);
  s.SetFloat(key(frame.id, 0, kHeight), content.y);
  end_item();
}

// Panels and windows

namespace {
constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus;

void push_window_region() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  push_region(window->ContentRegionRect.Min.x, window->ContentRegionRect.Max.x,
              window->ContentRegionRect.Max.y);
  push_vertical();
}
}  // namespace

void open_bottom_panel(std::string_view id) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos({viewport->WorkPos.x, viewport->WorkPos.y + viewport->WorkSize.y},
                          ImGuiCond_Always, {0.0f, 1.0f});
  ImGui::SetNextWindowSizeConstraints({viewport->WorkSize.x, 20.0f},
                                      {viewport->WorkSize.x, viewport->WorkSize.y});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8.0f, 2.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, im4(g_theme.panel_fill));
  const std::string name(id);
  ImGui::Begin(name.c_str(), nullptr, kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  g_frame.bottom_panel_height = window->Size.y;
  use_pixel_fringe();
  // On the panel's first rows of pixels, which the window's own clipping leaves out.
  const float y = std::floor(window->Pos.y * pixel_scale()) / pixel_scale();
  window->DrawList->PushClipRect(window->Pos,
                                 {window->Pos.x + window->Size.x, window->Pos.y + window->Size.y});
  stroke_line(*window->DrawList, {window->Pos.x, y}, {window->Pos.x + window->Size.x, y},
              g_theme.noninteractive.bg_stroke);
  window->DrawList->PopClipRect();
  // The content spans the panel's width whatever it holds, as the panel does.
  push_region(window->Pos.x + 8.0f, window->Pos.x + viewport->WorkSize.x - 8.0f,
              window->Pos.y + window->Size.y - 2.0f);
  push_vertical();
}

void close_bottom_panel() {
  pop_layout();
  pop_region();
  ImGui::End();
}

void open_central_panel(std::string_view id) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos, ImGuiCond_Always);
  ImGui::SetNextWindowSize(
      {viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - g_frame.bottom_panel_height)},
      ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8.0f, 8.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, im4(g_theme.panel_fill));
  const std::string name(id);
  ImGui::Begin(name.c_str(), nullptr,
               kPanelFlags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  use_pixel_fringe();
  push_window_region();
}

void close_central_panel() {
  pop_layout();
  pop_region();
  ImGui::End();
}

bool open_floating_window(const FloatingWindowOptions& options, bool& open) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowSize(im(options.default_size), ImGuiCond_FirstUseEver);
  if (options.default_position) {
    ImGui::SetNextWindowPos(im(*options.default_position), ImGuiCond_FirstUseEver);
  } else {
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_FirstUseEver, {0.5f, 0.5f});
  }
  ImGui::SetNextWindowSizeConstraints(im(options.min_size), {FLT_MAX, FLT_MAX});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, im4(g_theme.window_fill));
  // The window's outline is drawn below in whole pixels, over the edge of its fill.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  note_text(options.title);
  const bool visible =
      ImGui::Begin(options.title.c_str(), &open,
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                       ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  use_pixel_fringe();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const Rect outline{vec(window->Pos),
                     vec({window->Pos.x + window->Size.x, window->Pos.y + window->Size.y})};
  window->DrawList->PushClipRect(im(outline.min), im(outline.max));
  stroke_outline(*window->DrawList, outline,
                 {ImGui::GetStyle().WindowBorderSize, g_theme.noninteractive.bg_stroke.colour},
                 window->WindowRounding, StrokeSide::Inside);
  window->DrawList->PopClipRect();
  g_frame.floating_visible.push_back(visible);
  if (visible) push_window_region();
  return visible;
}

void close_floating_window() {
  if (g_frame.floating_visible.empty()) return;
  if (g_frame.floating_visible.back()) {
    pop_layout();
    pop_region();
  }
  g_frame.floating_visible.pop_back();
  ImGui::End();
}

void push_id(std::string_view id) {
  ImGui::PushID(id.data(), id.data() + id.size());
}
void push_id(const void* id) {
  ImGui::PushID(id);
}
void push_id(int id) {
  ImGui::PushID(id);
}
void pop_id() {
  ImGui::PopID();
}

Rect available_rect() {
  const Region region = current_region();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  return {vec(at), {std::max(at.x, region.right), std::max(at.y, region.bottom)}};
}

float available_width() {
  return std::max(0.0f, current_region().right - ImGui::GetCursorScreenPos().x);
}

Rect last_item_rect() {
  return {vec(ImGui::GetItemRectMin()), vec(ImGui::GetItemRectMax())};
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

// Interaction

DragResponse interact(Rect rect, std::string_view id) {
  DragResponse response;
  const std::string name(id);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID item = window->GetID(name.c_str());
  const ImRect bb(im(rect.min), im(rect.max));
  // Pointer work only: the keyboard passes it by.
  if (!ImGui::ItemAdd(bb, item, nullptr, ImGuiItemFlags_NoNav)) return response;
  bool hovered = false;
  bool held = false;
  const bool released_on_item = ImGui::ButtonBehavior(bb, item, &hovered, &held, 0);
  const ImGuiID drag_key = ImHashStr("drag", 0, item);
  ImGuiStorage& s = storage();
  const bool was_dragging = s.GetBool(drag_key, false);
  const ImGuiIO& io = ImGui::GetIO();
  response.hovered = hovered;
  if (ImGui::IsMousePosValid(&io.MousePos)) response.pointer = vec(io.MousePos);
  if (held) {
    response.press_origin = vec(io.MouseClickedPos[ImGuiMouseButton_Left]);
    if (was_dragging || ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
      response.dragging = true;
      response.drag_started = !was_dragging;
    }
  } else if (was_dragging) {
    response.drag_released = true;
  }
  response.clicked = released_on_item && !was_dragging && !response.dragging;
  s.SetBool(drag_key, response.dragging);
  return response;
}

}  // namespace movarin::gui
