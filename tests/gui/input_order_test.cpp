// Keys keep the modifiers they were pressed with, however the events fall into frames.
#include "gui/input_order.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "gui/fonts.h"

namespace movarin::gui {
namespace {

class InputOrderTest : public ::testing::Test {
 protected:
  InputOrderTest() : context_(ImGui::CreateContext()) {
    EXPECT_TRUE(load_fonts(1.0f));
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
  }
  ~InputOrderTest() override { ImGui::DestroyContext(context_); }

  // Queues a key's change as a window backend does: the modifier state, then the key.
  static void queue(ImGuiKey key, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    if (key == ImGuiKey_LeftCtrl) io.AddKeyEvent(ImGuiMod_Ctrl, down);
    io.AddKeyEvent(key, down);
  }

  // Runs frames until the queue is empty; each frame that saw A pressed says whether Ctrl
  // was held then.
  static std::string frames() {
    std::string seen;
    for (int n = 0; n < 20; ++n) {
      new_frame_in_input_order();
      if (ImGui::IsKeyPressed(ImGuiKey_A, false)) seen += ImGui::GetIO().KeyCtrl ? "^A" : "A";
      ImGui::Render();
      if (ImGui::GetCurrentContext()->InputEventsQueue.empty()) break;
    }
    return seen;
  }

  ImGuiContext* context_;
};

TEST_F(InputOrderTest, EachKeyIsTakenWithTheModifiersItWasPressedWith) {
  struct Event {
    ImGuiKey key;
    bool down;
  };
  struct Case {
    const char* name;
    std::vector<Event> before_a_frame;  // taken by a frame of their own
    std::vector<Event> queued;
    std::string seen;
  };
  constexpr ImGuiKey kCtrl = ImGuiKey_LeftCtrl;
  constexpr ImGuiKey kA = ImGuiKey_A;
  const Case cases[] = {
      {"Ctrl let go before A, all in one frame",
       {},
       {{kCtrl, true}, {kA, true}, {kCtrl, false}, {kA, false}},
       "^A"},
      {"Ctrl taken by a frame before A and its release",
       {{kCtrl, true}},
       {{kA, true}, {kCtrl, false}, {kA, false}},
       "^A"},
      {"A typed just before Ctrl",
       {},
       {{kA, true}, {kCtrl, true}, {kA, false}, {kCtrl, false}},
       "A"},
      {"A, then Ctrl+A",
       {},
       {{kA, true}, {kA, false}, {kCtrl, true}, {kA, true}, {kCtrl, false}, {kA, false}},
       "A^A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Event& e : c.before_a_frame) queue(e.key, e.down);
    if (!c.before_a_frame.empty()) frames();
    for (const Event& e : c.queued) queue(e.key, e.down);
    EXPECT_EQ(frames(), c.seen);
  }
}

// A drag whose last moves and release come between two frames still ends where the pointer
// was let go: some frame sees the button held there.
TEST_F(InputOrderTest, ADragEndsWhereThePointerIsLetGo) {
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(10, 10);
  io.AddMouseButtonEvent(0, true);
  io.AddMousePosEvent(100, 80);
  io.AddMousePosEvent(200, 150);
  io.AddMouseButtonEvent(0, false);
  bool held_at_end = false;
  bool released = false;
  for (int n = 0; n < 10 && !released; ++n) {
    new_frame_in_input_order();
    held_at_end |= ImGui::IsMouseDown(0) && io.MousePos.x == 200 && io.MousePos.y == 150;
    released = ImGui::IsMouseReleased(0);
    ImGui::Render();
  }
  EXPECT_TRUE(held_at_end);
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace movarin::gui
