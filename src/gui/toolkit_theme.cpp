// The toolkit's theme and the GUI library's style that it sets.
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toolkit.h"
#include "gui/toolkit_internal.h"

namespace movarin::gui {

// Keeps the toolkit's current theme in one global, builds the dark palette and copies a theme into
// the GUI library's style. apply_theme stores the theme before it sets any colour, so text_colour,
// which it calls, already reads the new theme, as current_theme does. The theme's widget states
// (noninteractive, inactive, hovered, active) and its fills are mapped onto the library's colour
// slots, several of them sharing one theme colour.
Theme g_theme;

// Theme

Theme dark_theme() {
  Theme t;
  t.noninteractive = {
      rgb(30, 30, 30), rgb(30, 30, 30), {1.0f, rgb(62, 62, 62)}, {1.0f, rgb(170, 170, 170)}};
  // The zero-width stroke in this state matters: text_edit borders its field with the
  // noninteractive background stroke whenever the inactive one has no width.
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

// A text override, when set, wins; otherwise text takes the noninteractive foreground colour.
Rgba text_colour() {
  return g_theme.text_override.value_or(g_theme.noninteractive.fg_stroke.colour);
}

const Theme& current_theme() {
  return g_theme;
}

// Style fields and colour slots not set here keep whatever values they already had.
void apply_theme(const Theme& theme) {
  g_theme = theme;
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 6.0f;
  style.ChildRounding = 0.0f;
  // FrameRounding is also the corner radius of text_edit's painted frame and, plus one point, of
  // the toolkit's focus mark.
  style.FrameRounding = 3.0f;
  style.PopupRounding = 4.0f;
  style.ScrollbarRounding = 6.0f;
  style.GrabRounding = 3.0f;
  style.WindowBorderSize = 1.0f;
  style.FrameBorderSize = 0.0f;
  style.ItemSpacing = {8.0f, 4.0f};
  style.FramePadding = {6.0f, 3.0f};
  // The same factor text_edit applies to the alpha of its hint colour.
  style.DisabledAlpha = 0.45f;
  ImVec4* c = style.Colors;
  const Rgba text = text_colour();
  c[ImGuiCol_Text] = im4(text);
  // Without a text override this is the same colour as ImGuiCol_Text.
  c[ImGuiCol_TextDisabled] = im4(theme.noninteractive.fg_stroke.colour);
  c[ImGuiCol_WindowBg] = im4(theme.window_fill);
  // Transparent, so child regions show the fill of the window beneath them.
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
  // Widgets inside OwnFocusMark hide this colour and draw their own mark with the same selection
  // stroke colour.
  c[ImGuiCol_NavHighlight] = im4(theme.selection_stroke.colour);
  c[ImGuiCol_TableRowBgAlt] = im4(theme.faint_bg);
}

}  // namespace movarin::gui
