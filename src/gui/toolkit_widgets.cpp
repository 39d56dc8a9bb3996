// The toolkit's widgets, the keyboard's way through them across windows, and the pointer
// interaction of painted areas.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/text.h"
#include "gui/bidi.h"
#include "gui/shell_internal.h"
#include "gui/text_field.h"
#include "gui/toolkit.h"
#include "gui/toolkit_internal.h"

namespace movarin::gui {

namespace {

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

// A text field's line in visual order: the glyphs as the GUI library draws a text, from x 0,
// with the x of each glyph edge added up as it adds up the glyphs it draws.
struct FieldLine {
  VisualLine line;
  std::string drawn;
  std::vector<float> edges;
};

FieldLine field_line(std::u32string_view text) {
  FieldLine out{visual_line(text), {}, {}};
  ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  out.edges.reserve(out.line.glyphs.size() + 1);
  out.edges.push_back(0.0f);
  float x = 0.0f;
  for (const VisualGlyph& glyph : out.line.glyphs) {
    // One line shows: a line feed that came in with the text is drawn as a space.
    const char32_t code = glyph.code == U'\n' || glyph.code == U'\r' ? U' ' : glyph.code;
    append_utf8(out.drawn, code);
    if (const ImFontGlyph* drawn = font->FindGlyph(static_cast<ImWchar>(code))) {
      x += drawn->AdvanceX * scale;
    }
    out.edges.push_back(x);
  }
  return out;
}

// The lines of the fields drawn last, so that a frame that changes nothing in a field does
// not lay out its text again: a long one takes milliseconds.
struct LaidOutField {
  ImGuiID id = 0;
  std::u32string text;
  const ImFont* font = nullptr;
  float size = 0.0f;
  std::uint64_t atlas = 0;  // the glyphs' advances change with the atlas
  FieldLine field;
};
std::vector<LaidOutField> g_fields;

const LaidOutField& laid_out_field(ImGuiID id, std::u32string&& text) {
  constexpr std::size_t kKept = 8;
  const ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const std::uint64_t atlas = atlas_generation();
  const auto found = std::ranges::find(g_fields, id, &LaidOutField::id);
  if (found != g_fields.end() && found->font == font && found->size == size &&
      found->atlas == atlas && found->text == text) {
    std::rotate(g_fields.begin(), found, found + 1);  // the most recent first
    return g_fields.front();
  }
  if (found != g_fields.end()) {
    g_fields.erase(found);
  } else if (g_fields.size() >= kKept) {
    g_fields.pop_back();
  }
  FieldLine field = field_line(text);
  g_fields.insert(g_fields.begin(), {id, std::move(text), font, size, atlas, std::move(field)});
  return g_fields.front();
}

// Draws the field that the GUI library has just edited (the last item) with its text in
// visual order: the part of the line its box shows, and while it is being edited the
// selection and the caret, which the pointer places among the glyphs drawn.
void draw_field_in_visual_order(const std::string& value, ImGuiID id, ImU32 text_colour,
                                ImU32 selection_colour) {
  ImGuiInputTextState* state = ImGui::GetActiveID() == id ? ImGui::GetInputTextState(id) : nullptr;
  std::u32string text;
  if (state != nullptr) {
    text.assign(state->TextW.Data, state->TextW.Data + state->CurLenW);
  } else {
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) text.push_back(next_code_point(value, i));
  }
  const LaidOutField& laid_out = laid_out_field(id, std::move(text));
  const FieldLine& field = laid_out.field;
  note_text(field.drawn);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const float box_left = min.x + padding.x;
  const float box_width = std::max(0.0f, max.x - padding.x - box_left);
  const float text_width = field.edges.back();
  const bool rtl = field.line.right_to_left;
  ImGuiStorage& s = storage();
  const ImGuiID view_key = ImHashStr("view", 0, id);
  std::optional<float> shown;  // what the box showed last frame, while it was being edited
  if (state != nullptr && ImGui::GetCurrentContext()->ActiveIdPreviousFrame == id) {
    shown = s.GetFloat(view_key);
  }
  const float first_view = view_left(std::nullopt, 0.0f, text_width, box_width, rtl);
  if (state != nullptr) {
    // The library placed the caret by the pointer among the glyphs of the text in reading
    // order; it goes where the pointer is among those drawn.
    const ImGuiIO& io = ImGui::GetIO();
    const float origin = std::floor(box_left - shown.value_or(first_view));
    const std::size_t at = caret_at(field.line, field.edges, io.MousePos.x - origin);
    ImStb::STB_TexteditState& stb = state->Stb;
    const bool hovered = ImGui::IsItemHovered();
    bool placed = true;
    if (state->SelectedAllMouseLock || io.KeyCtrl) {
      placed = false;
    } else if (hovered && io.MouseClickedCount[0] >= 2 && !io.KeyShift) {
      if (io.MouseClickedCount[0] % 2 == 0) {
        const auto [begin, end] = word_around(laid_out.text, at);
        stb.select_start = static_cast<int>(begin);
        stb.cursor = stb.select_end = static_cast<int>(end);
      }
    } else if (io.MouseClicked[0] && hovered) {
      if (!io.KeyShift) stb.select_start = static_cast<int>(at);
      stb.cursor = stb.select_end = static_cast<int>(at);
    } else if (io.MouseDown[0] && !io.MouseClicked[0] &&
               (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
      stb.cursor = stb.select_end = static_cast<int>(at);
    } else {
      placed = false;
    }
    if (placed) {
      state->CursorClamp();
      state->CursorAnimReset();
    }
  }
  const float caret_x =
      state != nullptr
          ? field.edges[caret_edge(field.line, static_cast<std::size_t>(state->Stb.cursor))]
          : 0.0f;
  const float view =
      state != nullptr ? view_left(shown, caret_x, text_width, box_width, rtl) : first_view;
  s.SetFloat(view_key, view);

  // As the library draws a field's text: from a whole point, the selection a point above
  // the line and two below it.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float origin = std::floor(box_left - view);
  const float top = min.y + padding.y;
  const float line_height = ImGui::GetFontSize();
  draw->PushClipRect({box_left, min.y}, {box_left + box_width, max.y}, true);
  if (state != nullptr && state->HasSelection()) {
    for (const auto& [first, last] :
         selected_runs(field.line, static_cast<std::size_t>(state->Stb.select_start),
                       static_cast<std::size_t>(state->Stb.select_end))) {
      draw->AddRectFilled({origin + field.edges[first], top - 1.0f},
                          {origin + field.edges[last], top + line_height + 2.0f}, selection_colour);
    }
  }
  draw->AddText(ImGui::GetFont(), line_height, {origin, top}, text_colour, field.drawn.data(),
                field.drawn.data() + field.drawn.size());
  draw->PopClipRect();
  if (state == nullptr) return;
  const bool blink_on = !ImGui::GetIO().ConfigInputTextCursorBlink || state->CursorAnim <= 0.0f ||
                        std::fmod(state->CursorAnim, 1.20f) <= 0.80f;
  if (!blink_on) return;
  // The caret is a whole pixel column (or two, at twice the scale), within the frame so that
  // it shows at either end of the text.
  const float scale = pixel_scale();
  const float x = std::floor((origin + caret_x) * scale) / scale;
  const float caret_width = std::max(1.0f, std::round(scale)) / scale;
  draw->PushClipRect(min, max, true);
  draw->AddRectFilled({x, top + 0.5f}, {x + caret_width, top + line_height - 1.5f}, text_colour);
  draw->PopClipRect();
}

// The keyboard's focus mark around the widget drawn last, where and as wide as the GUI
// library draws its own (a 2-point line 4 points outside the widget), in whole pixels of the
// theme's colour: the library's own line is centred between pixels at 150 % and blends a
// pixel on each side.
void draw_focus_mark() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (g.LastItemData.ID == 0 || g.LastItemData.ID != g.NavId || g.NavDisableHighlight ||
      window->DC.NavHideHighlightOneFrame) {
    return;
  }
  constexpr float kWidth = 2.0f;
  constexpr float kDistance = 4.0f;
  ImRect mark = g.LastItemData.Rect;
  mark.ClipWith(window->ClipRect);
  mark.Expand(kDistance);
  const bool clipped = !window->ClipRect.Contains(mark);
  if (clipped) window->DrawList->PushClipRect(mark.Min, mark.Max);
  stroke_outline(*window->DrawList, {vec(mark.Min), vec(mark.Max)},
                 {kWidth, g_theme.selection_stroke.colour}, g.Style.FrameRounding + kWidth * 0.5f,
                 StrokeSide::Inside);
  if (clipped) window->DrawList->PopClipRect();
}

// Around one widget of the GUI library: hides the library's focus mark and draws the
// toolkit's in its place.
struct OwnFocusMark {
  OwnFocusMark() { ImGui::PushStyleColor(ImGuiCol_NavHighlight, IM_COL32(0, 0, 0, 0)); }
  ~OwnFocusMark() {
    ImGui::PopStyleColor();
    draw_focus_mark();
  }
  OwnFocusMark(const OwnFocusMark&) = delete;
  OwnFocusMark& operator=(const OwnFocusMark&) = delete;
};

}  // namespace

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
    {
      OwnFocusMark mark;
      used = ImGui::Button(text.c_str(), size) && options.enabled;
    }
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
    {
      OwnFocusMark mark;
      used = ImGui::Button(label_text.c_str());
    }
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
  bool used = false;
  {
    OwnFocusMark mark;
    used = ImGui::Checkbox(text.c_str(), &value);
  }
  note_tab_stop();
  end_item();
  return used;
}

TextEditResult text_edit(std::string& value, std::string_view hint, float width) {
  begin_item();
  ImGui::PushID(&value);
  const float w = std::isinf(width) ? available_width() : width;
  ImGui::SetNextItemWidth(std::max(1.0f, w));
  // The field's fill and outline are drawn on whole pixels behind its text once its rectangle
  // is known: the GUI library's own fill ends between pixels at 150 %, where it blends the
  // column beside the outline with the card.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, im4(kTransparent));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, im4(kTransparent));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, im4(kTransparent));
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImDrawListSplitter layers;
  layers.Split(list, 2);
  layers.SetCurrentChannel(list, 1);
  // The hint is weak text, so that an empty field does not read as one already filled in.
  ImVec4 hint_colour = im4(g_theme.noninteractive.fg_stroke.colour);
  hint_colour.w *= 0.45f;
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, hint_colour);
  const std::string hint_text(hint);
  note_text(value);
  note_text(hint);
  const ImGuiID id = ImGui::GetID("##edit");
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const bool was_active = g.ActiveId == id;
  TextEditResult result;
  // Enter is the form's, and Escape the window's. The GUI library's own answer to either,
  // ending the editing, would leave the focus mark on a field that no longer takes the keys;
  // so the field keeps them, and its text.
  if (was_active) {
    result.entered = ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                     ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false);
    const ImGuiID form = ImGui::GetID("##form");
    for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_Escape}) {
      if (ImGui::IsKeyDown(key)) ImGui::SetKeyOwner(key, form, ImGuiInputFlags_LockThisFrame);
    }
  }
  // The GUI library edits the text in reading order and would draw it so. A text that needs
  // reordering is drawn here in visual order instead, its caret and selection with it, over
  // the library's own drawing, which is hidden; in a right-to-left paragraph the arrow keys
  // move the caret the way they point (the library moves it through the reading order).
  const bool visual = needs_reordering(value);
  const bool arrows_turned =
      visual && was_active && paragraph_direction(value) == TextDirection::RightToLeft;
  const auto turn_arrows = [] {
    std::swap(*ImGui::GetKeyData(ImGuiKey_LeftArrow), *ImGui::GetKeyData(ImGuiKey_RightArrow));
  };
  const ImU32 value_colour = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 selection_colour = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
  if (visual) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, IM_COL32(0, 0, 0, 0));
  }
  if (arrows_turned) turn_arrows();
  {
    OwnFocusMark mark;
    ImGui::InputTextWithHint("##edit", hint_text.c_str(), &value);
  }
  if (arrows_turned) turn_arrows();
  result.changed = ImGui::IsItemEdited();
  note_tab_stop(true);
  // For the window's tests, which wait for the field to take or leave the keys.
  if (const bool active = g.ActiveId == id; active != (g.ActiveIdPreviousFrame == id)) {
    log::debug(log::kDesktop, "text field {}", active ? "takes the keys" : "leaves the keys");
  }
  if (visual) ImGui::PopStyleColor(2);
  if (visual || needs_reordering(value)) {
    draw_field_in_visual_order(value, id, value_colour, selection_colour);
  }
  ImGui::PopStyleColor(4);
  const Stroke border{1.0f, g_theme.inactive.bg_stroke.width > 0.0f
                                ? g_theme.inactive.bg_stroke.colour
                                : g_theme.noninteractive.bg_stroke.colour};
  layers.SetCurrentChannel(list, 0);
  paint_frame(*list, last_item_rect(),
              {.stroke = border,
               .fill = g_theme.extreme_bg,
               .corner_radius = ImGui::GetStyle().FrameRounding});
  layers.Merge(list);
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
  // The arc moves once a repaint: frames drawn back to back to settle a layout draw it
  // alike, so that it does not keep them from settling.
  constexpr std::chrono::milliseconds kStep{33};
  constexpr double kStepSeconds = std::chrono::duration<double>(kStep).count();
  const float t = static_cast<float>(std::floor(ImGui::GetTime() / kStepSeconds) * kStepSeconds);
  constexpr float kTau = 2.0f * std::numbers::pi_v<float>;
  const float start = std::fmod(t * kTau * 0.8f, kTau);
  // The arc breathes between a quarter and three quarters of a turn as it rotates.
  const float sweep = kTau * (0.5f + 0.25f * std::sin(t * 2.0f));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + sweep, 24);
  draw->PathStroke(im(text_colour()), 0, 2.0f);
  request_repaint_from_widget(kStep);
  end_item();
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
