// Frames of the toolkit laid out without a window: a GUI context of its own with the embedded
// fonts, the body drawn in a central panel, and what the frame drew read back from its
// vertices.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <functional>

#include "gui/fonts.h"
#include "gui/shell_internal.h"
#include "gui/toolkit.h"

namespace movarin::testing {

class HeadlessFrame {
 public:
  // The central panel's content spans its width less a margin of 8 points on each side.
  static constexpr float kMargin = 8.0f;

  explicit HeadlessFrame(gui::Vec2 size, float scale = 1.0f)
      : context_(ImGui::CreateContext()), size_(size), scale_(scale) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;  // as the shell has it
    io.DisplaySize = {size.x, size.y};
    io.DisplayFramebufferScale = {scale, scale};
    loaded_ = static_cast<bool>(gui::load_fonts(scale));
    gui::apply_theme(gui::dark_theme());
  }
  ~HeadlessFrame() { ImGui::DestroyContext(context_); }
  HeadlessFrame(const HeadlessFrame&) = delete;
  HeadlessFrame& operator=(const HeadlessFrame&) = delete;

  bool loaded() const { return loaded_; }
  float left() const { return kMargin; }
  float right() const { return size_.x - kMargin; }

  // Lays out `body` until the atlas holds its glyphs and its rows know the sizes of their
  // items (a few frames, as the shell settles a window before it shows it).
  void draw(const std::function<void()>& body) {
    for (int i = 0; i < 4; ++i) {
      gui::refresh_fonts(scale_);
      ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
      ImGui::NewFrame();
      gui::begin_toolkit_frame(nullptr);  // nothing here animates
      gui::central_panel("headless", body);
      gui::end_toolkit_frame();
      ImGui::Render();
    }
  }

  // The box of what the last frame drew in exactly `colour` between the heights `top` and
  // `bottom`, in points.
  struct Extent {
    float min_x = FLT_MAX;
    float max_x = -FLT_MAX;
    float min_y = FLT_MAX;
    float max_y = -FLT_MAX;
    bool found() const { return min_x <= max_x; }
  };
  Extent extent(gui::Rgba colour, float top = -FLT_MAX, float bottom = FLT_MAX) const {
    Extent e;
    const ImU32 packed = gui::pack_abgr(colour);
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
      for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
        if (v.col != packed || v.pos.y < top || v.pos.y > bottom) continue;
        e.min_x = std::min(e.min_x, v.pos.x);
        e.max_x = std::max(e.max_x, v.pos.x);
        e.min_y = std::min(e.min_y, v.pos.y);
        e.max_y = std::max(e.max_y, v.pos.y);
      }
    }
    return e;
  }

 private:
  ImGuiContext* context_;
  gui::Vec2 size_;
  float scale_;
  bool loaded_ = false;
};

}  // namespace movarin::testing
