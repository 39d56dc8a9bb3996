// The toolkit's layout engine. ImGui lays items out top-down; rows, right-to-left groups, columns
// and cards are built here from groups placed at computed positions. Sizes an item had in
// the previous frame (kept in the window's state storage) centre it in its line, wrap it
// to the next one or place it from the right edge.
//
// Index of this file:
//   Frame state: regions, layouts and the items in them
//   Shell hooks and spacing
//   Rows and columns
//   Cards
//   Scroll areas
//   Panels, floating windows, identities and the space available
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "gui/layout_math.h"
#include "gui/shell_internal.h"
#include "gui/toolkit.h"
#include "gui/toolkit_internal.h"

namespace movarin::gui {

// [SECTION] Frame state: regions, layouts and the items in them

namespace {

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

ImGuiID key(ImGuiID seed, int index, int field) {
  const int data[2] = {index, field};
  return ImHashData(data, sizeof(data), seed);
}

enum Field { kWidth, kHeight, kLineHeight, kRowWidth };

// The id that the next layout opened will take.
ImGuiID next_layout_id() {
  return ImGui::GetID(reinterpret_cast<const void*>(
      static_cast<std::intptr_t>(0x4C00000 + g_frame.next_layout_id)));
}
ImGuiID new_layout_id() {
  const ImGuiID id = next_layout_id();
  ++g_frame.next_layout_id;
  return id;
}

void push_region(float left, float right, float bottom, bool hugs = false) {
  g_frame.regions.push_back({left, std::max(left, right), bottom, hugs});
}

// Whether a card or scroll area opened here takes its width from its content.
bool container_hugs() {
  return enclosing_line_layout() != nullptr || current_region().hugs;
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

// Keeps the region's right edge in the window's content bounds, so that auto-sized windows
// and groups measure content that reached the edge.
void extend_content_to(float x) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, x);
}

}  // namespace

ImGuiStorage& storage() {
  return *ImGui::GetStateStorage();
}

Region current_region() {
  if (!g_frame.regions.empty()) return g_frame.regions.back();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  return {window->ContentRegionRect.Min.x, window->ContentRegionRect.Max.x,
          window->ContentRegionRect.Max.y};
}

Layout* enclosing_line_layout() {
  if (g_frame.layouts.empty()) return nullptr;
  Layout& top = g_frame.layouts.back();
  return top.kind == LayoutKind::Vertical ? nullptr : &top;
}

// Every widget and container is one item of the layout around it: in a row it is placed
// and measured as a group; top-down it simply follows the previous item.
void begin_item(bool may_wrap) {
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

void end_item(bool counts_for_height) {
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

// [SECTION] Shell hooks and spacing

namespace {
RepaintRequest g_request_repaint;
}

void begin_toolkit_frame(RepaintRequest request_repaint) {
  g_frame = {};
  g_request_repaint = std::move(request_repaint);
  apply_theme(g_theme);
  pass_tab_between_windows();
  begin_text_frame();
}

void end_toolkit_frame() {
  // A layout that left a container open has broken its own frame; the next frame starts
  // clean rather than carrying the fault on.
  g_frame.layouts.clear();
  g_frame.regions.clear();
  g_request_repaint = nullptr;
}

void request_repaint_from_widget(std::chrono::milliseconds delay) {
  if (g_request_repaint) g_request_repaint(delay);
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

// [SECTION] Rows and columns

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
// `least_width`: what the group's items took in the previous frame. Where the group is an
// item of a wrapping row and they do not fit the rest of its line, the group takes the next
// line instead (a narrow window), rather than reaching past the row's right edge.
Layout& open_rest_of_line(LayoutKind kind, float least_width = 0.0f) {
  Layout* row = enclosing_line_layout();
  const bool may_wrap =
      least_width > 0.0f && row != nullptr && row->kind == LayoutKind::Row && row->wrap;
  if (may_wrap) storage().SetFloat(key(row->id, row->index, kWidth), least_width);
  const Region region = current_region();
  begin_item(may_wrap);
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
  // The items' widths are known from the previous frame.
  const float width_before = storage().GetFloat(key(next_layout_id(), 0, kRowWidth), 0.0f);
  Layout& layout = open_rest_of_line(LayoutKind::Row, width_before);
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

// [SECTION] Cards

void open_card(const CardStyle& style) {
  const Region parent = current_region();
  const bool hugs = container_hugs();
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
              parent.bottom - style.inner.bottom, hugs);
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

// [SECTION] Scroll areas

void open_scroll_area(std::string_view id, const ScrollOptions& options) {
  const Region region = current_region();
  const bool hugs = options.shrink_width && container_hugs();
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
  push_region(inner.x, inner.x + avail_w - bar, inner.y + std::max(h, content_h), hugs);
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

// [SECTION] Panels, floating windows, identities and the space available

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
  // On the panel's first whole rows of pixels, which the window's own clipping leaves out.
  // Its top edge lies between pixels only where its height in pixels is whole; otherwise the
  // row it cuts would be clipped away, and the line lose a row of its width.
  const float y = std::ceil(window->Pos.y * pixel_scale()) / pixel_scale();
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

}  // namespace movarin::gui
