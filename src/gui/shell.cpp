// The window shell on GLFW, Dear ImGui and OpenGL 3. Each window starts the window system,
// creates its GL context and GUI context, and takes all of them down again when it closes,
// so that windows opened one after the other on the main thread share nothing.
#include "gui/shell.h"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
// The GL3 backend's own loader: it opens libGL / opengl32 when the renderer starts, and the
// shell's few texture calls go through the same table.
#include <imgui_impl_opengl3_loader.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "gui/fonts.h"
#include "gui/shell_internal.h"
#include "gui/toolkit.h"
#include "gui/window_class.h"

// The loader declares only what the backend uses; the rest of core OpenGL that the textures
// need.
#ifndef GL_NO_ERROR
#define GL_NO_ERROR 0
#endif
#ifndef GL_UNPACK_ALIGNMENT
#define GL_UNPACK_ALIGNMENT 0x0CF5
#endif
#ifndef GL_MAX_TEXTURE_SIZE
#define GL_MAX_TEXTURE_SIZE 0x0D33
#endif
#ifndef GL_TEXTURE_WRAP_S
#define GL_TEXTURE_WRAP_S 0x2802
#define GL_TEXTURE_WRAP_T 0x2803
#endif
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace movarin::gui {

struct Context::Impl {
  GLFWwindow* window = nullptr;
  bool close_requested = false;
  std::optional<std::chrono::milliseconds> repaint_after;
  // Keys that went down since the previous frame, with whether Ctrl was held then: a quick
  // press and release between two frames leaves no trace in the key state itself.
  std::map<Key, bool> pressed;
  bool input_seen = false;
  // The window's content was lost (exposed, resized) and must be drawn even if unchanged.
  bool damaged = true;
  // What the last presented frame drew, to skip presenting an identical one.
  std::vector<unsigned char> presented;
  std::vector<unsigned char> drawn;
  std::map<std::uint32_t, Texture> textures;
};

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

void on_key(GLFWwindow* window, int key, int, int action, int mods) {
  auto& impl = impl_of(window);
  impl.input_seen = true;
  if (action != GLFW_PRESS) return;
  const bool ctrl = (mods & GLFW_MOD_CONTROL) != 0;
  std::optional<Key> k;
  if (key == GLFW_KEY_ESCAPE) k = Key::Escape;
  if (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER) k = Key::Enter;
  if (k) impl.pressed[*k] = impl.pressed[*k] || ctrl;
}

void on_any_input(GLFWwindow* window) {
  impl_of(window).input_seen = true;
}

void install_input_callbacks(GLFWwindow* window) {
  // Installed before the GUI backend's, which calls them in turn.
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { on_any_input(w); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { on_any_input(w); });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { on_any_input(w); });
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { on_any_input(w); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { on_any_input(w); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { on_any_input(w); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) {
    on_any_input(w);
    impl_of(w).damaged = true;
  });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
    on_any_input(w);
    impl_of(w).damaged = true;
  });
}

int to_pixels(float points) {
  return std::max(1, static_cast<int>(std::lround(points)));
}

// Everything the window set up, taken down in reverse order however the run ends.
struct Session {
  bool glfw = false;
  GLFWwindow* window = nullptr;
  bool imgui = false;
  bool platform_backend = false;
  bool renderer_backend = false;
  Context::Impl* impl = nullptr;

  ~Session() {
    if (impl != nullptr && window != nullptr) {
      for (auto& [id, texture] : impl->textures) {
        const GLuint name = id;
        glDeleteTextures(1, &name);
      }
      impl->textures.clear();
    }
    if (renderer_backend) ImGui_ImplOpenGL3_Shutdown();
    if (platform_backend) ImGui_ImplGlfw_Shutdown();
    if (imgui) ImGui::DestroyContext();
    if (window != nullptr) glfwDestroyWindow(window);
    if (glfw) glfwTerminate();
    set_current_frame(nullptr);
  }
};

// Everything that decides the pixels of a frame: vertices, indices, and per draw command
// its clip rectangle, texture and range.
void serialise_draw_data(const ImDrawData& data, std::vector<unsigned char>& out) {
  out.clear();
  const auto append = [&out](const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    out.insert(out.end(), p, p + size);
  };
  append(&data.DisplaySize, sizeof(data.DisplaySize));
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    append(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.size_in_bytes()));
    append(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.size_in_bytes()));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      append(&cmd.ClipRect, sizeof(cmd.ClipRect));
      append(&cmd.TextureId, sizeof(cmd.TextureId));
      append(&cmd.VtxOffset, sizeof(cmd.VtxOffset));
      append(&cmd.IdxOffset, sizeof(cmd.IdxOffset));
      append(&cmd.ElemCount, sizeof(cmd.ElemCount));
      const bool callback = cmd.UserCallback != nullptr;
      append(&callback, sizeof(callback));
    }
  }
}

void render_frame(Context::Impl& impl, Frame& frame, Context& context,
                  const std::array<float, 4>& clear) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  begin_toolkit_frame();
  frame.update(context);
  end_toolkit_frame();
  ImGui::Render();
  // Most frames of a window at rest (the timed repaints) draw exactly what is on screen
  // already; presenting them again would cost a full redraw each, which on a software
  // renderer is most of the window's idle CPU.
  serialise_draw_data(*ImGui::GetDrawData(), impl.drawn);
  if (!impl.damaged && impl.drawn == impl.presented) return;
  impl.damaged = false;
  std::swap(impl.drawn, impl.presented);
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(impl.window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(impl.window);
}

}  // namespace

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
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  // Hidden until the first frames have laid everything out, so that the window never shows
  // the single frame in which sizes measured from the previous frame are still unknown.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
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
  if (settings.min_inner_size.x > 0.0f || settings.min_inner_size.y > 0.0f) {
    glfwSetWindowSizeLimits(session.window, to_pixels(settings.min_inner_size.x),
                            to_pixels(settings.min_inner_size.y), GLFW_DONT_CARE, GLFW_DONT_CARE);
  }
  glfwMakeContextCurrent(session.window);
  glfwSwapInterval(1);
  install_input_callbacks(session.window);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  session.imgui = true;
  ImGuiIO& io = ImGui::GetIO();
  // Windows keep nothing between runs.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (auto loaded = load_fonts(); !loaded) return loaded;
  apply_theme(dark_theme());

  if (!ImGui_ImplGlfw_InitForOpenGL(session.window, true)) {
    return fail("Unable to connect the GUI to the window.");
  }
  session.platform_backend = true;
  if (!ImGui_ImplOpenGL3_Init("#version 130")) {
    return fail("Unable to set up the OpenGL renderer.");
  }
  session.renderer_backend = true;
  set_current_frame(&impl);

  frame.on_create(context);

  // Frames are drawn when input arrives or a requested repaint is due, never in a loop of
  // their own. After input one more frame follows at once: hover and press states of the
  // GUI library settle one frame after the event that changed them.
  // Auto-sized panels take a few frames to reach their size; those frames stay hidden.
  constexpr int kHiddenFrames = 4;
  int frames_shown = 0;
  int follow_ups = kHiddenFrames;
  while (glfwWindowShouldClose(session.window) == GLFW_FALSE && !impl.close_requested) {
    impl.repaint_after.reset();
    render_frame(impl, frame, context, settings.clear_colour);
    if (++frames_shown == kHiddenFrames) {
      glfwShowWindow(session.window);
      impl.damaged = true;
      follow_ups = std::max(follow_ups, 1);
    }
    if (impl.close_requested) break;
    // What the next frame sees is what arrives from here on.
    impl.pressed.clear();
    impl.input_seen = false;

    if (follow_ups > 0 || (impl.repaint_after && impl.repaint_after->count() == 0)) {
      follow_ups = std::max(0, follow_ups - 1);
      glfwPollEvents();
    } else if (impl.repaint_after) {
      glfwWaitEventsTimeout(static_cast<double>(impl.repaint_after->count()) / 1000.0);
    } else {
      glfwWaitEvents();
    }
    if (impl.input_seen) follow_ups = 1;
  }
  return {};
}

// Context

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

bool Context::key_pressed(Key key) const {
  return impl_.pressed.contains(key);
}

bool Context::ctrl_held() const {
  if (ImGui::GetIO().KeyCtrl) return true;
  return std::ranges::any_of(impl_.pressed, [](const auto& entry) { return entry.second; });
}

Vec2 Context::viewport_size() const {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  return {size.x, size.y};
}

Vec2 Context::to_desktop(Vec2 window_point) const {
  int x = 0;
  int y = 0;
  glfwGetWindowPos(impl_.window, &x, &y);
  return {static_cast<float>(x) + window_point.x, static_cast<float>(y) + window_point.y};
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
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (width > static_cast<std::uint32_t>(max_size) ||
      height > static_cast<std::uint32_t>(max_size)) {
    return fail("Unable to create texture \"" + name + "\": " + std::to_string(width) + " x " +
                std::to_string(height) + " exceeds the renderer's limit of " +
                std::to_string(max_size) + " pixels a side.");
  }
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) return fail("Unable to create texture \"" + name + "\".");
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
               0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  const GLenum status = glGetError();
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (status != GL_NO_ERROR) {
    glDeleteTextures(1, &id);
    return fail("Unable to create texture \"" + name + "\": OpenGL error " +
                std::to_string(status) + ".");
  }
  Texture texture{id, width, height, std::move(name)};
  impl_.textures.emplace(id, texture);
  // A new texture may reuse the name of one released before: same draw commands, new pixels.
  impl_.damaged = true;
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

void Context::release_texture(const Texture& texture) {
  if (impl_.textures.erase(texture.id) == 0) return;  // never ours, or released already
  const GLuint id = texture.id;
  glDeleteTextures(1, &id);
  impl_.damaged = true;
}

// Toolkit access to the running frame.

namespace {
Context::Impl* g_current = nullptr;
}

void set_current_frame(Context::Impl* impl) {
  g_current = impl;
}

void request_repaint_from_widget(std::chrono::milliseconds delay) {
  if (g_current == nullptr) return;
  Context(*g_current).request_repaint_after(delay);
}

}  // namespace movarin::gui
