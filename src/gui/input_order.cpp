#include "gui/input_order.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace movarin::gui {

namespace {

// Backends queue a modifier's state (ImGuiMod_*) besides its left and right keys.
bool is_modifier(ImGuiKey key) {
  return key == ImGuiMod_Ctrl || key == ImGuiMod_Shift || key == ImGuiMod_Alt ||
         key == ImGuiMod_Super || (key >= ImGuiKey_LeftCtrl && key <= ImGuiKey_RightSuper);
}

// Where this frame's input ends: at the first modifier event after a key went down, or at a
// mouse button's release after the pointer moved.
int end_of_frame_input(const ImVector<ImGuiInputEvent>& queue) {
  bool key_went_down = false;
  bool pointer_moved = false;
  for (int n = 0; n < queue.Size; ++n) {
    const ImGuiInputEvent& event = queue[n];
    if (event.Type == ImGuiInputEventType_MousePos) pointer_moved = true;
    if (event.Type == ImGuiInputEventType_MouseButton && !event.MouseButton.Down && pointer_moved) {
      return n;
    }
    if (event.Type != ImGuiInputEventType_Key) continue;
    if (is_modifier(event.Key.Key)) {
      if (key_went_down) return n;
    } else if (event.Key.Down) {
      key_went_down = true;
    }
  }
  return queue.Size;
}

}  // namespace

void new_frame_in_input_order() {
  ImVector<ImGuiInputEvent>& queue = ImGui::GetCurrentContext()->InputEventsQueue;
  const int end = end_of_frame_input(queue);
  ImVector<ImGuiInputEvent> later;
  if (end < queue.Size) {
    later.reserve(queue.Size - end);
    for (int n = end; n < queue.Size; ++n) later.push_back(queue[n]);
    queue.resize(end);
  }
  ImGui::NewFrame();
  // What the frame left of its own share (the GUI spreads a key's press and release over
  // two frames) stays ahead of what was held back.
  for (const ImGuiInputEvent& event : later) queue.push_back(event);
}

}  // namespace movarin::gui
