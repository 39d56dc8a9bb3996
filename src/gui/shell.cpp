// The window shell on GLFW and Dear ImGui, drawn by our own rasteriser and presented with
// the window system's blit. Each window starts the window system, creates its GUI context
// and takes both down again when it closes, so that windows opened one after the other on
// the main thread share nothing.
//
// Index of this file:
//   Window state
//   Input callbacks
//   Frames: build, present, settle
//   The window's run
//   Context
#include "gui/shell.h"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "gui/draw_record.h"
#include "gui/fonts.h"
#include "gui/input_order.h"
#include "gui/presenter.h"
#include "gui/raster.h"
#include "gui/shell_internal.h"
#include "gui/toolkit.h"
#include "gui/window_class.h"
#include "gui/window_fit.h"

namespace movarin::gui {

// [SECTION] Window state

namespace {
// The font atlas's texture id; the textures of the windows count from the next one.
constexpr std::uint32_t kAtlasId = 1;
constexpr std::uint32_t kFirstTextureId = 2;
// The widest and tallest texture: the size a GPU's limit commonly has, kept so that a huge
// desktop is still shown from a smaller copy rather than held at full size twice.
constexpr std::uint32_t kMaxTextureSize = 16384;
// A frame presented this long ago is let go of: a window at rest keeps no frame in memory.
constexpr auto kKeepCanvas = std::chrono::seconds(1);
// The farthest, in pixels, that the segments of a curve may stray from it: the GUI
// library's default, which it measures in points.
constexpr float kCurveError = 0.30f;
// Rounds of settling frames, each a few frames long, that a change may take before the
// frame is presented as it stands.
constexpr int kUnsettledRounds = 8;
}  // namespace

struct Context::Impl {
  GLFWwindow* window = nullptr;
  bool close_requested = false;
  std::optional<std::chrono::milliseconds> repaint_after;
  // Something changed that the layout takes more than one frame to follow (input, a worker
  // message, a resize, a new texture or font atlas): frames are drawn until they settle
  // before one is presented.
  bool unsettled = true;
  // The font atlas was built since the last frame: the time it took is no frame's time.
  bool atlas_rebuilt = false;
  // The window's content was lost (exposed, resized) and must be drawn even if unchanged.
  bool damaged = true;
  // Pixels a point: the content scale of the window's monitor.
  float scale = 1.0f;
  Vec2 inner_size;
  Vec2 min_inner_size;
  // What the last presented frame drew, to skip presenting an identical one.
  std::vector<unsigned char> presented;
  std::vector<unsigned char> drawn;
  // The textures' pixels, in memory: shared with their owner where it keeps them anyway.
  struct Image {
    std::shared_ptr<const RgbaImage> pixels;
    raster::TextureView view;
  };
  std::map<std::uint32_t, Image> textures;
  std::uint32_t next_texture_id = kFirstTextureId;
  raster::TextureView atlas;
  raster::Canvas canvas;
  std::unique_ptr<Presenter> presenter;
  std::chrono::steady_clock::time_point last_present;
  std::uint64_t reported_frames = 0;
};

// [SECTION] Input callbacks

namespace {

// GLFW reports errors through a callback; the shell keeps the latest for its messages.
std::string g_last_glfw_error;

void on_glfw_error(int, const char* description) {
  g_last_glfw_error = description != nullptr ? description : "unknown error";
}

AgentError glfw_error(std::string context) {
  std::string cause = g_last_glfw_error.empty() ? "no further detail" : g_last_glfw_error;
  return AgentError(std::move(cause)).with_context(std::move(context));
}

Context::Impl& impl_of(GLFWwindow* window) {
  return *static_cast<Context::Impl*>(glfwGetWindowUserPointer(window));
}

int to_pixels(float points) {
  return std::max(1, static_cast<int>(std::lround(points)));
}

void mark_input(GLFWwindow* window) {
  impl_of(window).unsettled = true;
}

void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
  mark_input(window);
  ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
}

// The window system reports the pointer in pixels; the GUI lays out in points.
void on_cursor_pos(GLFWwindow* window, double x, double y) {
  mark_input(window);
  const double scale = impl_of(window).scale;
  ImGui_ImplGlfw_CursorPosCallback(window, x / scale, y / scale);
}

void on_cursor_enter(GLFWwindow* window, int entered) {
  mark_input(window);
  if (entered != 0) {
    ImGui_ImplGlfw_CursorEnterCallback(window, entered);
  } else {
    // The backend, told that the pointer left, would read it in pixels from then on; the
    // motion events that follow a drag out of the window come through on_cursor_pos.
    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
  }
}

// The monitor that holds the most of `outer`; with none, the one nearest to its top-left
// corner.
GLFWmonitor* monitor_of(const PixelRect& outer, PixelRect& screen) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  GLFWmonitor* best = nullptr;
  long long best_overlap = -1;
  long long best_distance = 0;
  for (int i = 0; i < count; ++i) {
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (mode == nullptr) continue;
    PixelRect rect{0, 0, mode->width, mode->height};
    glfwGetMonitorPos(monitors[i], &rect.x, &rect.y);
    const auto overlap_on = [](int a, int a_length, int b, int b_length) {
      return std::max(0, std::min(a + a_length, b + b_length) - std::max(a, b));
    };
    const long long overlap =
        static_cast<long long>(overlap_on(outer.x, outer.width, rect.x, rect.width)) *
        overlap_on(outer.y, outer.height, rect.y, rect.height);
    const auto gap = [](int p, int start, int length) {
      return static_cast<long long>(std::max({0, start - p, p - (start + length - 1)}));
    };
    const long long dx = gap(outer.x, rect.x, rect.width);
    const long long dy = gap(outer.y, rect.y, rect.height);
    const long long distance = dx * dx + dy * dy;
    if (overlap > best_overlap || (overlap == 0 && best_overlap == 0 && distance < best_distance)) {
      best = monitors[i];
      best_overlap = overlap;
      best_distance = distance;
      screen = rect;
    }
  }
  return best;
}

// The size and place of the window in the work area of the monitor it stands on, for the
// size it asked for.
std::optional<WindowFit> fit_to_monitor(const Context::Impl& impl) {
  PixelRect inner;
  glfwGetWindowPos(impl.window, &inner.x, &inner.y);
  glfwGetWindowSize(impl.window, &inner.width, &inner.height);
  FrameExtents frame;
  glfwGetWindowFrameSize(impl.window, &frame.left, &frame.top, &frame.right, &frame.bottom);
  const PixelRect outer{inner.x - frame.left, inner.y - frame.top,
                        inner.width + frame.left + frame.right,
                        inner.height + frame.top + frame.bottom};
  PixelRect screen;
  GLFWmonitor* monitor = monitor_of(outer, screen);
  if (monitor == nullptr) return std::nullopt;
  PixelRect work_area;
  glfwGetMonitorWorkarea(monitor, &work_area.x, &work_area.y, &work_area.width, &work_area.height);
  const WindowFit fit = fit_window(screen, work_area, impl.scale, frame,
                                   {impl.inner_size, impl.min_inner_size, inner.x, inner.y});
  log::debug(log::kDesktop,
             "window fitted: inner {},{} {}x{}, frame {},{},{},{}, work area {},{} {}x{}, "
             "screen {},{} {}x{}, scale {}",
             fit.inner.x, fit.inner.y, fit.inner.width, fit.inner.height, frame.left, frame.top,
             frame.right, frame.bottom, work_area.x, work_area.y, work_area.width, work_area.height,
             screen.x, screen.y, screen.width, screen.height, impl.scale);
  return fit;
}

// A minimum larger than the work area would have the window system grow the window past it:
// the limit is the least of the two.
void apply_size_limits(Context::Impl& impl, const std::optional<WindowFit>& fit) {
  if (impl.min_inner_size.x <= 0.0f && impl.min_inner_size.y <= 0.0f) return;
  const int width = fit ? fit->min_width : to_pixels(impl.min_inner_size.x * impl.scale);
  const int height = fit ? fit->min_height : to_pixels(impl.min_inner_size.y * impl.scale);
  glfwSetWindowSizeLimits(impl.window, std::max(1, width), std::max(1, height), GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
}

// Before the window is first shown: where its size does not fit the work area of its
// monitor (a large size at 150 % on a laptop's screen), it opens at the largest that does,
// moved in where it would cross the area's edge.
void fit_into_work_area(Context::Impl& impl) {
  const auto fit = fit_to_monitor(impl);
  apply_size_limits(impl, fit);
  if (!fit) return;
  int width = 0;
  int height = 0;
  glfwGetWindowSize(impl.window, &width, &height);
  if (fit->inner.width != width || fit->inner.height != height) {
    glfwSetWindowSize(impl.window, fit->inner.width, fit->inner.height);
  }
  int x = 0;
  int y = 0;
  glfwGetWindowPos(impl.window, &x, &y);
  if (fit->inner.x != x || fit->inner.y != y) {
    glfwSetWindowPos(impl.window, fit->inner.x, fit->inner.y);
  }
}

void on_content_scale(GLFWwindow* window, float x, float) {
  auto& impl = impl_of(window);
  if (x <= 0.0f || x == impl.scale) return;
  // Windows resizes the window itself for the new monitor (GLFW_SCALE_TO_MONITOR); the
  // limits, the fonts and every size in points follow here and in the next frame.
  impl.scale = x;
  apply_size_limits(impl, fit_to_monitor(impl));
  impl.unsettled = true;
  impl.damaged = true;
}

void install_input_callbacks(GLFWwindow* window) {
  // The GUI backend's own callbacks are called from these, with positions in points.
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) {
    mark_input(w);
    ImGui_ImplGlfw_CharCallback(w, c);
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    mark_input(w);
    ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
    mark_input(w);
    ImGui_ImplGlfw_ScrollCallback(w, x, y);
  });
  glfwSetCursorPosCallback(window, on_cursor_pos);
  glfwSetCursorEnterCallback(window, on_cursor_enter);
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    mark_input(w);
    ImGui_ImplGlfw_WindowFocusCallback(w, focused);
  });
  glfwSetWindowContentScaleCallback(window, on_content_scale);
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) {
    mark_input(w);
    impl_of(w).damaged = true;
  });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { impl_of(w).damaged = true; });
}

// [SECTION] Frames: build, present, settle

// Everything the window set up, taken down in reverse order however the run ends.
struct Session {
  bool glfw = false;
  GLFWwindow* window = nullptr;
  bool imgui = false;
  bool platform_backend = false;
  Context::Impl* impl = nullptr;

  ~Session() {
    if (impl != nullptr) {
      impl->textures.clear();
      impl->presenter.reset();
    }
    if (platform_backend) ImGui_ImplGlfw_Shutdown();
    if (imgui) ImGui::DestroyContext();
    if (window != nullptr) glfwDestroyWindow(window);
    if (glfw) glfwTerminate();
  }
};

// The rasteriser reads the atlas's coverage in place.
void take_font_texture(Context::Impl& impl) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  impl.atlas = {pixels, static_cast<std::uint32_t>(std::max(width, 0)),
                static_cast<std::uint32_t>(std::max(height, 0)),
                raster::TextureView::Format::Alpha};
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(kAtlasId)));
}

// Brings the atlas up to what the texts asked for and the scale; a change unsettles the
// frame.
void refresh_font_texture(Context::Impl& impl) {
  if (!refresh_fonts(impl.scale)) return;
  take_font_texture(impl);
  impl.unsettled = true;
  impl.damaged = true;
  impl.atlas_rebuilt = true;
}

// Lays out one frame and records what it would draw in impl.drawn; nothing reaches the
// screen.
void build_frame(Context::Impl& impl, Frame& frame, Context& context) {
  refresh_font_texture(impl);
  ImGui_ImplGlfw_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // A frame after an atlas build takes no time: a key still held during a slow build would
  // otherwise count as held that long, and repeat.
  if (std::exchange(impl.atlas_rebuilt, false)) io.DeltaTime = 0.0f;
  // The GUI works in points; the renderer draws them at the monitor's scale.
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(impl.window, &width, &height);
  io.DisplaySize =
      ImVec2(static_cast<float>(width) / impl.scale, static_cast<float>(height) / impl.scale);
  io.DisplayFramebufferScale = ImVec2(impl.scale, impl.scale);
  // Curves are divided finely enough for the pixels they cover, not for points.
  ImGui::GetStyle().CircleTessellationMaxError = kCurveError / impl.scale;
  // Frames drawn back to back to settle can share a clock tick.
  io.DeltaTime = std::max(io.DeltaTime, 1e-6f);
  new_frame_in_input_order();
  begin_toolkit_frame(
      [&context](std::chrono::milliseconds delay) { context.request_repaint_after(delay); });
  frame.update(context);
  end_toolkit_frame();
  ImGui::Render();
  serialise_draw_data(*ImGui::GetDrawData(), impl.drawn);
  // Texts that met glyphs or sizes the atlas lacked get them now, and the frame is drawn
  // again with them before anything is presented.
  refresh_font_texture(impl);
}

const raster::TextureView* texture_view(const Context::Impl& impl, ImTextureID id) {
  const auto key = static_cast<std::uint32_t>(reinterpret_cast<std::intptr_t>(id));
  if (key == kAtlasId) return &impl.atlas;
  const auto found = impl.textures.find(key);
  return found != impl.textures.end() ? &found->second.view : nullptr;
}

Result<void> present_frame(Context::Impl& impl, const std::array<float, 4>& clear) {
  // Most frames of a window at rest (the timed repaints) draw exactly what is on screen
  // already; presenting them again would cost a full redraw each, which on a software
  // renderer is most of the window's idle CPU.
  if (!impl.damaged && impl.drawn == impl.presented) return {};
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(impl.window, &width, &height);
  if (width <= 0 || height <= 0) return {};  // minimised: drawn again when restored
  impl.damaged = false;
  impl.presented = impl.drawn;
  impl.canvas.resize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  impl.canvas.clear(clear[0], clear[1], clear[2]);
  raster::draw(impl.canvas, *ImGui::GetDrawData(), impl.scale,
               [&impl](ImTextureID id) { return texture_view(impl, id); });
  impl.last_present = std::chrono::steady_clock::now();
  return impl.presenter->present(impl.canvas);
}

bool input_queued() {
  return !ImGui::GetCurrentContext()->InputEventsQueue.empty();
}

// Frames after a change until two in a row draw the same: sizes measured in one frame
// (auto-sized panels, scroll heights, rows) are laid out with in the next. Input events
// that the GUI spreads over several frames (a press and release of one key between two
// frames) are all taken before the result shows.
struct Settling {
  bool changed = false;  // the frames followed a change rather than only a timed repaint
  bool settled = true;   // the last two drew the same
};

Settling settle_frame(Context::Impl& impl, Frame& frame, Context& context) {
  constexpr int kSettleFrames = 6;
  // Draws a frame; true when it draws other than the one before it.
  const auto draw_again = [&] {
    impl.unsettled = false;
    std::vector<unsigned char> previous;
    std::swap(previous, impl.drawn);
    build_frame(impl, frame, context);
    return impl.drawn != previous;
  };
  Settling result{.changed = impl.unsettled};
  // A change is followed until a frame draws what the one before it drew; a timed repaint
  // (the spinner's) is one frame.
  if (draw_again() && result.changed) impl.unsettled = true;
  // Each event still queued takes at most one frame of its own.
  const int limit = kSettleFrames + ImGui::GetCurrentContext()->InputEventsQueue.Size;
  for (int extra = 0; extra < limit && !impl.close_requested && (impl.unsettled || input_queued());
       ++extra) {
    result.changed = true;
    if (draw_again()) impl.unsettled = true;
  }
  // Still unsettled: a change came in while the frames followed an earlier one (a worker's
  // second message, glyphs the atlas lacked). The caller draws on, and the flag stays so
  // that the next frames count as a change.
  result.settled = !impl.unsettled;
  return result;
}

// With debug logging, each frame that follows a change says when the screen shows it: the
// end-to-end tests read the window's pixels once it has shown what they wait for. Frames
// that only animate (the spinner) are not reported.
void report_shown_frame(Context::Impl& impl) {
  if (!log::enabled(log::Level::Debug, log::kDesktop)) return;
  impl.presenter->finish();
  log::debug(log::kDesktop, "frame {} shown", ++impl.reported_frames);
}

}  // namespace

// [SECTION] The window's run

Result<void> run_window(const WindowSettings& settings, Frame& frame) {
  Context::Impl impl;
  Context context(impl);
  Session session;

  g_last_glfw_error.clear();
  glfwSetErrorCallback(on_glfw_error);
  prepare_window_class(settings.app_id);
  if (glfwInit() != GLFW_TRUE) {
    return std::unexpected(glfw_error("Unable to start the window system."));
  }
  session.glfw = true;

  glfwDefaultWindowHints();
  // Frames are drawn in memory and blitted: no GL context, so no GL library is loaded.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  // Hidden until the first frame has settled, so that the window never shows one in which
  // sizes measured from the previous frame are still unknown.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  // Sizes are points: the window opens at its size times its monitor's content scale.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  apply_window_class_hints(settings.app_id);
  session.window =
      glfwCreateWindow(to_pixels(settings.inner_size.x), to_pixels(settings.inner_size.y),
                       settings.title.c_str(), nullptr, nullptr);
  if (session.window == nullptr) {
    return std::unexpected(glfw_error("Unable to create the window."));
  }
  impl.window = session.window;
  session.impl = &impl;
  glfwSetWindowUserPointer(session.window, &impl);
  float scale_y = 1.0f;
  glfwGetWindowContentScale(session.window, &impl.scale, &scale_y);
  if (!(impl.scale > 0.0f)) impl.scale = 1.0f;
  impl.inner_size = settings.inner_size;
  impl.min_inner_size = settings.min_inner_size;
  fit_into_work_area(impl);
  auto presenter = make_presenter(session.window);
  if (!presenter) {
    return std::unexpected(
        std::move(presenter.error()).with_context("Unable to draw in the window."));
  }
  impl.presenter = std::move(*presenter);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  session.imgui = true;
  ImGuiIO& io = ImGui::GetIO();
  // Windows keep nothing between runs.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // Tab and Shift+Tab move through every widget, Space and Enter press the focused one.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // The rasteriser takes draw commands at any vertex offset, so large lists stay whole.
  io.BackendRendererName = "movarin_raster";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // Antialiased lines as geometry rather than from baked textures: a 1-point stroke's pixel
  // centre then takes exactly its vertex colour, and the atlas holds no line images.
  io.Fonts->Flags |= ImFontAtlasFlags_NoBakedLines;
  if (auto loaded = load_fonts(impl.scale); !loaded) return loaded;
  take_font_texture(impl);
  apply_theme(dark_theme());
  ImGui::GetStyle().AntiAliasedLinesUseTex = false;

  if (!ImGui_ImplGlfw_InitForOther(session.window, false)) {
    return fail("Unable to connect the GUI to the window.");
  }
  session.platform_backend = true;
  install_input_callbacks(session.window);

  frame.on_create(context);

  // Frames are drawn when input arrives or a requested repaint is due, never in a loop of
  // their own; each change is followed by frames until the layout settles, and only the
  // settled frame is presented.
  bool shown = false;
  int unsettled_rounds = 0;
  while (glfwWindowShouldClose(session.window) == GLFW_FALSE && !impl.close_requested) {
    impl.repaint_after.reset();
    const Settling settling = settle_frame(impl, frame, context);
    if (impl.close_requested) break;
    if (!settling.settled) {
      if (++unsettled_rounds < kUnsettledRounds) {
        glfwPollEvents();
        continue;
      }
      // A layout that never settles is shown as it stands, and waits for what comes next.
      impl.unsettled = false;
    }
    unsettled_rounds = 0;
    if (!shown) {
      glfwShowWindow(session.window);
      shown = true;
      impl.damaged = true;
    }
    if (auto presented = present_frame(impl, settings.clear_colour); !presented) {
      return presented;
    }
    if (settling.changed) report_shown_frame(impl);
    if (impl.canvas.width() != 0 &&
        std::chrono::steady_clock::now() - impl.last_present > kKeepCanvas) {
      impl.canvas.release();
      impl.presenter->release();
    }

    // Events still queued in the GUI (more than the settling frames took) are taken in the
    // next frames without waiting for new ones.
    if (impl.unsettled || input_queued() ||
        (impl.repaint_after && impl.repaint_after->count() == 0)) {
      glfwPollEvents();
    } else if (impl.repaint_after) {
      glfwWaitEventsTimeout(static_cast<double>(impl.repaint_after->count()) / 1000.0);
    } else {
      glfwWaitEvents();
    }
  }
  return {};
}

// [SECTION] Context

void Context::request_repaint_after(std::chrono::milliseconds delay) {
  delay = std::max(delay, std::chrono::milliseconds(0));
  if (!impl_.repaint_after || delay < *impl_.repaint_after) impl_.repaint_after = delay;
}

void Context::close() {
  impl_.close_requested = true;
}

void Context::copy_text(std::string_view text) {
  const std::string copy(text);
  glfwSetClipboardString(impl_.window, copy.c_str());
}

// Keys are read from the GUI's own input queue, which takes events in the order they came,
// one change of a key per frame: a shortcut typed after a click and some text is seen only
// once the click and the text have been taken, and a quick press and release still counts.
bool Context::key_pressed(Key key) const {
  switch (key) {
    case Key::Escape:
      return ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    case Key::Enter:
      return ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
             ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false);
  }
  return false;
}

bool Context::ctrl_held() const {
  return ImGui::GetIO().KeyCtrl;
}

Vec2 Context::viewport_size() const {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  return {size.x, size.y};
}

Vec2 Context::to_desktop(Vec2 window_point) const {
  // The window's position is in the window system's pixels, its content in points.
  int x = 0;
  int y = 0;
  glfwGetWindowPos(impl_.window, &x, &y);
  return {static_cast<float>(x) + window_point.x * impl_.scale,
          static_cast<float>(y) + window_point.y * impl_.scale};
}

void Context::content_changed() {
  impl_.unsettled = true;
}

Result<Texture> Context::create_texture(std::string name, std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0) {
    return fail("Unable to create texture \"" + name + "\": the image is empty.");
  }
  if (rgba.size() / 4 / width < height || rgba.size() != std::size_t{width} * height * 4) {
    return fail("Unable to create texture \"" + name + "\": " + std::to_string(rgba.size()) +
                " bytes do not make a " + std::to_string(width) + " x " + std::to_string(height) +
                " RGBA image.");
  }
  auto image = make_rgba_image_for_overwrite(width, height);
  if (!image)
    return std::unexpected(
        std::move(image.error()).with_context("Unable to create texture \"" + name + "\"."));
  std::memcpy(image->pixels.data(), rgba.data(), rgba.size());
  return create_texture(std::move(name), std::make_shared<const RgbaImage>(std::move(*image)));
}

Result<Texture> Context::create_texture(std::string name, std::shared_ptr<const RgbaImage> image) {
  if (image == nullptr || image->width == 0 || image->height == 0) {
    return fail("Unable to create texture \"" + name + "\": the image is empty.");
  }
  if (image->pixels.size() / 4 / image->width < image->height ||
      image->pixels.size() != std::size_t{image->width} * image->height * 4) {
    return fail("Unable to create texture \"" + name +
                "\": " + std::to_string(image->pixels.size()) + " bytes do not make a " +
                std::to_string(image->width) + " x " + std::to_string(image->height) +
                " RGBA image.");
  }
  if (image->width > kMaxTextureSize || image->height > kMaxTextureSize) {
    return fail("Unable to create texture \"" + name + "\": " + std::to_string(image->width) +
                " x " + std::to_string(image->height) + " exceeds the renderer's limit of " +
                std::to_string(kMaxTextureSize) + " pixels a side.");
  }
  const std::uint32_t id = impl_.next_texture_id++;
  const raster::TextureView view{image->pixels.data(), image->width, image->height,
                                 raster::TextureView::Format::Rgba};
  Texture texture{id, image->width, image->height, std::move(name)};
  impl_.textures.emplace(id, Context::Impl::Image{std::move(image), view});
  // A new texture may be drawn by the same draw commands as one released before.
  impl_.damaged = true;
  impl_.unsettled = true;
  return texture;
}

Result<void> Context::replace_texture(Texture& texture, std::string name, std::uint32_t width,
                                      std::uint32_t height, std::span<const std::uint8_t> rgba) {
  auto created = create_texture(std::move(name), width, height, rgba);
  if (!created) return std::unexpected(std::move(created.error()));
  release_texture(texture);
  texture = std::move(*created);
  return {};
}

Result<void> Context::replace_texture(Texture& texture, std::string name,
                                      std::shared_ptr<const RgbaImage> image) {
  auto created = create_texture(std::move(name), std::move(image));
  if (!created) return std::unexpected(std::move(created.error()));
  release_texture(texture);
  texture = std::move(*created);
  return {};
}

void Context::release_texture(const Texture& texture) {
  if (impl_.textures.erase(texture.id) == 0) return;  // never ours, or released already
  impl_.damaged = true;
  impl_.unsettled = true;
}

std::uint32_t Context::max_texture_size() const {
  return kMaxTextureSize;
}

}  // namespace movarin::gui
