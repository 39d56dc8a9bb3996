// The window shell without a window system or renderer, for the frame benchmarks: linked
// before the GUI's library, it stands in for the real shell, so that a window's state and
// drawing code lay out frames exactly as they do on screen (the fonts, the toolkit, the GUI
// library from NewFrame to Render) and only presenting is left out. The cost measured is thus
// the layout's, whatever draws the vertices afterwards.
#include "headless_shell.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "gui/draw_record.h"
#include "gui/fonts.h"
#include "gui/shell_internal.h"
#include "gui/toolkit.h"

namespace movarin::gui {

struct Context::Impl {
  bool close_requested = false;
  std::optional<std::chrono::milliseconds> repaint_after;
  std::map<Key, bool> pressed;
  bool unsettled = true;
  Vec2 size;
  std::uint32_t next_texture = 1;
};

void Context::request_repaint_after(std::chrono::milliseconds delay) {
  delay = std::max(delay, std::chrono::milliseconds(0));
  if (!impl_.repaint_after || delay < *impl_.repaint_after) impl_.repaint_after = delay;
}
void Context::close() {
  impl_.close_requested = true;
}
void Context::copy_text(std::string_view) {}
bool Context::key_pressed(Key key) const {
  return impl_.pressed.contains(key);
}
bool Context::ctrl_held() const {
  return ImGui::GetIO().KeyCtrl;
}
void Context::content_changed() {
  impl_.unsettled = true;
}
Vec2 Context::viewport_size() const {
  return impl_.size;
}
Vec2 Context::to_desktop(Vec2 window_point) const {
  return window_point;
}
Result<Texture> Context::create_texture(std::string name, std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t>) {
  impl_.unsettled = true;
  return Texture{impl_.next_texture++, width, height, std::move(name)};
}
Result<void> Context::replace_texture(Texture& texture, std::string name, std::uint32_t width,
                                      std::uint32_t height, std::span<const std::uint8_t> rgba) {
  auto created = create_texture(std::move(name), width, height, rgba);
  if (!created) return std::unexpected(std::move(created.error()));
  texture = std::move(*created);
  return {};
}
Result<Texture> Context::create_texture(std::string name, std::shared_ptr<const RgbaImage> image) {
  if (!image) return fail("Unable to create texture \"" + name + "\": no image.");
  return create_texture(std::move(name), image->width, image->height, {});
}
Result<void> Context::replace_texture(Texture& texture, std::string name,
                                      std::shared_ptr<const RgbaImage> image) {
  auto created = create_texture(std::move(name), std::move(image));
  if (!created) return std::unexpected(std::move(created.error()));
  texture = std::move(*created);
  return {};
}
void Context::release_texture(const Texture&) {}
std::uint32_t Context::max_texture_size() const {
  return 16384;
}

// The real shell's entry point has no place here: a benchmark drives HeadlessWindow itself.
Result<void> run_window(const WindowSettings&, Frame&) {
  return fail("Unable to open a window: this build lays out frames without a window system.");
}

}  // namespace movarin::gui

namespace movarin::bench {

struct HeadlessWindow::State {
  gui::Context::Impl impl;
  gui::Context context{impl};
  ImGuiContext* imgui = nullptr;
  std::vector<unsigned char> drawn;
};

HeadlessWindow::HeadlessWindow(gui::Vec2 size) : state_(std::make_unique<State>()) {
  state_->impl.size = size;
  state_->imgui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(size.x, size.y);
  io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
  if (!gui::load_fonts(1.0f)) std::abort();
  gui::apply_theme(gui::dark_theme());
}

HeadlessWindow::~HeadlessWindow() {
  ImGui::DestroyContext(state_->imgui);
}

gui::Context& HeadlessWindow::context() {
  return state_->context;
}

bool HeadlessWindow::closed() const {
  return state_->impl.close_requested;
}

void HeadlessWindow::layout(gui::Frame& frame) {
  // The atlas grows between frames as the texts ask for glyphs; with no renderer there is
  // no texture to make from it.
  gui::refresh_fonts(1.0f);
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  gui::begin_toolkit_frame(
      [this](std::chrono::milliseconds delay) { state_->context.request_repaint_after(delay); });
  frame.update(state_->context);
  gui::end_toolkit_frame();
  ImGui::Render();
}

int HeadlessWindow::settle(gui::Frame& frame) {
  // As the shell does: frames until two in a row draw the same, at most seven.
  constexpr int kLimit = 7;
  state_->impl.unsettled = false;
  layout(frame);
  gui::serialise_draw_data(*ImGui::GetDrawData(), state_->drawn);
  int layouts = 1;
  std::vector<unsigned char> previous;
  while (layouts < kLimit && state_->impl.unsettled) {
    state_->impl.unsettled = false;
    std::swap(previous, state_->drawn);
    layout(frame);
    ++layouts;
    gui::serialise_draw_data(*ImGui::GetDrawData(), state_->drawn);
    if (state_->drawn != previous) state_->impl.unsettled = true;
  }
  state_->impl.pressed.clear();
  return layouts;
}

void HeadlessWindow::unsettle() {
  state_->impl.unsettled = true;
}

void HeadlessWindow::press(gui::Key key) {
  state_->impl.pressed[key] = false;
}

ImGuiWindow* HeadlessWindow::tallest_scroll() const {
  ImGuiWindow* tallest = nullptr;
  for (ImGuiWindow* window : state_->imgui->Windows) {
    if (!window->WasActive) continue;
    if (tallest == nullptr || window->ScrollMax.y > tallest->ScrollMax.y) tallest = window;
  }
  return tallest;
}

float HeadlessWindow::scroll_to(float fraction) {
  ImGuiWindow* window = tallest_scroll();
  if (window == nullptr || window->ScrollMax.y <= 0.0f) return 0.0f;
  ImGui::SetScrollY(window, std::clamp(fraction, 0.0f, 1.0f) * window->ScrollMax.y);
  state_->impl.unsettled = true;
  return window->ScrollMax.y;
}

int HeadlessWindow::vertices() const {
  const ImDrawData* data = ImGui::GetDrawData();
  return data != nullptr ? data->TotalVtxCount : 0;
}

}  // namespace movarin::bench
