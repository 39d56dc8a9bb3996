// What the toolkit's files share: conversions to the GUI library's types, the layout state
// that every item joins, the text scope, the pixel-exact strokes and the frame hooks of each
// file. Only the toolkit's own files include it; layouts use gui/toolkit.h.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

#include "gui/fonts.h"
#include "gui/toolkit.h"

namespace movarin::gui {

inline ImU32 im(Rgba c) {
  return pack_abgr(c);
}
inline ImVec4 im4(Rgba c) {
  return ImGui::ColorConvertU32ToFloat4(pack_abgr(c));
}
inline ImVec2 im(Vec2 v) {
  return {v.x, v.y};
}
inline Vec2 vec(ImVec2 v) {
  return {v.x, v.y};
}

// The theme of what is drawn from now on (toolkit_theme.cpp).
extern Theme g_theme;

// Layout (toolkit_layout.cpp)

// The horizontal extent (and lower edge) that content at this level may use.
struct Region {
  float left = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  // The container takes its width from its content (a card or a scroll area that stands in a
  // row, or in such a container), so that `right` is only how far it may grow.
  bool hugs = false;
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

ImGuiStorage& storage();
Region current_region();
Layout* enclosing_line_layout();
void begin_item(bool may_wrap = true);
void end_item(bool counts_for_height = true);

// Text (toolkit_text.cpp)

FontFace face_of(const TextStyle& style);
ImFont* font_of(const TextStyle& style, std::string_view text = {});
Vec2 shown_size(std::string_view shown, const TextStyle& style);
// At the start of each frame: lets go of the wrapped texts that no frame drew for a while.
void begin_text_frame();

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

// Painter (toolkit_painter.cpp)

float pixel_scale();
void use_pixel_fringe();
void stroke_outline(ImDrawList& draw, Rect rect, Stroke stroke, float corner_radius,
                    StrokeSide side);
void stroke_line(ImDrawList& draw, ImVec2 from, ImVec2 to, Stroke stroke);
void paint_frame(ImDrawList& draw, Rect rect, const CardStyle& style);

// Widgets (toolkit_widgets.cpp)

void pass_tab_between_windows();

}  // namespace movarin::gui
