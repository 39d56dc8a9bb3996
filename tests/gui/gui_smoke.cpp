// A window that uses every part of the toolkit once, for the end-to-end tests of the shell
// (not a feature of the product). It writes what happens, one line each, to standard output
// or to the file given with --events:
//   ready X Y     the window is laid out; the button "Press Me" is centred at (X, Y) on the
//                 desktop
//   clicked N     the button was clicked for the N-th time
//   copied        ... and put "Bullets • middle dots · ellipsis …" on the clipboard
//   escape        Escape was pressed; the window closes
//   closed        the window has closed
// Arguments: --static leaves out the spinner and the timed repaints: the window draws only
// when something happens. --settle-frames N adds a bar below the picture that grows by one
// step each frame for N frames, as a layout that follows sizes measured a frame before; its
// colour is rgb(250, 80, 40) and its steps are 8 points wide.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gui/shell.h"
#include "gui/toolkit.h"

namespace gui = movarin::gui;

namespace {

// Style of the card around the whole bottom panel. It is the only card style here with fill_width
// set.
constexpr gui::CardStyle kControlCard{.stroke = {1.0f, gui::rgb(28, 39, 49)},
                                      .fill = gui::rgb(9, 13, 18),
                                      .corner_radius = 6.0f,
                                      .inner = gui::Margin::same(14.0f),
                                      .fill_width = true};
// Style of the small "Completed" chip in the Live Status row.
constexpr gui::CardStyle kChip{.stroke = {1.0f, gui::rgb(37, 147, 125)},
                               .fill = gui::rgb(15, 40, 34),
                               .corner_radius = 6.0f,
                               .inner = {10.0f, 10.0f, 4.0f, 4.0f}};
// Shared by the floating window's history row and each message in the scroll area.
constexpr gui::CardStyle kBubble{.stroke = {1.0f, gui::rgb(31, 77, 96)},
                                 .fill = gui::rgb(14, 31, 39),
                                 .corner_radius = 6.0f,
                                 .inner = {14.0f, 14.0f, 12.0f, 12.0f}};

// Starts from the dark theme and overrides only the colours listed. update applies it again on
// every frame.
gui::Theme smoke_theme() {
  gui::Theme t = gui::dark_theme();
  t.text_override = gui::rgb(233, 242, 247);
  t.inactive.bg_fill = t.inactive.weak_bg_fill = gui::rgb(16, 23, 30);
  t.inactive.fg_stroke = {1.0f, gui::rgb(227, 238, 244)};
  t.hovered.bg_fill = t.hovered.weak_bg_fill = gui::rgb(21, 54, 61);
  t.active.bg_fill = t.active.weak_bg_fill = gui::rgb(27, 145, 110);
  t.selection_fill = gui::rgb(25, 124, 95);
  t.selection_stroke = {1.0f, gui::kWhite};
  t.extreme_bg = gui::rgb(4, 7, 10);
  t.window_fill = t.panel_fill = gui::rgb(6, 9, 13);
  return t;
}

// The toolkit calls on_create once, then update for every frame. Each event goes out as one line
// through say, to the file or stream given at construction.
class Smoke : public gui::Frame {
 public:
  Smoke(bool animate, int settle_frames, std::FILE* events)
      : animate_(animate), settle_frames_(settle_frames), events_(events) {}

  void on_create(gui::Context& context) override {
    // A gradient with a bright frame, so that scaling and filtering show in a screenshot.
    constexpr std::uint32_t kW = 64;
    constexpr std::uint32_t kH = 40;
    std::vector<std::uint8_t> pixels(kW * kH * 4);
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        std::uint8_t* p = &pixels[(y * kW + x) * 4];
        const bool edge = x == 0 || y == 0 || x == kW - 1 || y == kH - 1;
        p[0] = edge ? 255 : static_cast<std::uint8_t>(x * 4);
        p[1] = edge ? 255 : static_cast<std::uint8_t>(y * 6);
        p[2] = edge ? 255 : 160;
        p[3] = 255;
      }
    }
    // A texture that fails is only reported, and texture_ stays empty, so canvas draws no image.
    if (auto texture = context.create_texture("smoke-gradient", kW, kH, pixels)) {
      texture_ = *texture;
    } else {
      std::fprintf(stderr, "texture: %s\n", texture.error().chain_text().c_str());
    }
  }

  void update(gui::Context& context) override {
    gui::apply_theme(smoke_theme());
    // Escape is checked before anything is laid out, so nothing more is drawn once the window is
    // asked to close.
    if (context.key_pressed(gui::Key::Escape)) {
      say("escape");
      context.close();
      return;
    }
    gui::bottom_panel("controls", [&] { controls(context); });
    gui::central_panel("canvas", [&] { canvas(); });
    if (show_window_) {
      // show_window_ is given to the window along with its contents, and the "Recent Sessions"
      // button sets it back to true.
      gui::floating_window({.title = "Recent Sessions",
                            .default_size = {440.0f, 220.0f},
                            .min_size = {300.0f, 180.0f},
                            .default_position = gui::Vec2{640.0f, 20.0f}},
                           show_window_, [&] {
                             gui::wrapped_label("Short local history stored on this machine.",
                                                gui::coloured(gui::rgb(163, 183, 196)));
                             gui::space(8.0f);
                             gui::card(kBubble, [&] {
                               gui::plain_row([&] {
                                 gui::label("Completed", gui::strong(gui::rgb(225, 239, 245)));
                                 gui::separator();
                                 gui::label("2 min ago", gui::coloured(gui::rgb(123, 147, 162)));
                                 gui::right_to_left([&] {
                                   gui::small_button("Copy Answer");
                                   gui::small_button("Reuse Prompt");
                                 });
                               });
                             });
                           });
    }
    // Timed repaints keep frames coming every 100 ms. With --static this is left out, so frames
    // come only from events.
    if (animate_) context.request_repaint_after(std::chrono::milliseconds(100));
  }

 private:
  // Each line is flushed at once, so a test reading the events file sees it without waiting for
  // the program to end.
  void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), events_);
    std::fflush(events_);
  }

  void controls(gui::Context& context) {
    gui::card(kControlCard, [&] {
      gui::row([&] {
        gui::label("Movarin Capture", gui::strong(gui::rgb(240, 247, 250), 18.0f));
        gui::label("Sizes 12 13 15 17 19:", gui::coloured(gui::rgb(163, 183, 196)));
        for (const float size : {12.0f, 13.0f, 15.0f, 17.0f, 19.0f}) {
          gui::label("Aa", gui::sized(size, gui::rgb(163, 183, 196)));
        }
        gui::separator();
        gui::label("Bullets • middle dots · ellipsis … “quotes” – dash",
                   gui::coloured(gui::rgb(140, 227, 192)));
      });
      gui::space(10.0f);
      gui::row([&] {
        gui::label("Capture Mode", gui::strong(gui::rgb(227, 238, 244)));
        // The two selectables act as one choice through full_screen_: clicking either sets it to
        // match.
        if (gui::selectable("Selected Region", !full_screen_)) full_screen_ = false;
        if (gui::selectable("Full Screen", full_screen_)) full_screen_ = true;
        gui::separator();
        gui::label("Region: 250 x 200", gui::coloured(gui::rgb(140, 227, 192)));
        gui::separator();
        gui::label("monospace 0123 {}", {.colour = gui::rgb(199, 230, 239), .monospace = true});
      });
      gui::space(10.0f);
      gui::label("Prompt", gui::strong(gui::rgb(227, 238, 244)));
      gui::text_edit(prompt_, "What should Movarin explain or solve here?");
      gui::space(10.0f);
      gui::row([&] {
        // The rect is read straight after the button, before the next widget becomes the last
        // item.
        const bool pressed = gui::button("Press Me");
        const gui::Rect rect = gui::last_item_rect();
        if (pressed) {
          say("clicked " + std::to_string(++clicks_));
          context.copy_text("Bullets • middle dots · ellipsis …");
          say("copied");
        }
        gui::button("Submit To Movarin",
                    {.text = gui::strong(gui::kWhite), .enabled = prompt_.size() >= 8});
        if (gui::button("Recent Sessions")) show_window_ = true;
        gui::button("Big", {.text = gui::sized(18.0f, gui::kWhite), .size = gui::Vec2{120, 36}});
        gui::separator();
        gui::label("Clicks: " + std::to_string(clicks_), gui::coloured(gui::rgb(163, 183, 196)));
        // Ready once the button has kept its place for a few frames.
        stable_frames_ = rect == button_rect_ ? stable_frames_ + 1 : 0;
        button_rect_ = rect;
        if (stable_frames_ == 3) {
          // The centre is turned into desktop coordinates, and the cast drops the fractions.
          const gui::Vec2 at = context.to_desktop(rect.center());
          say("ready " + std::to_string(static_cast<int>(at.x)) + " " +
              std::to_string(static_cast<int>(at.y)));
        }
      });
      gui::space(8.0f);
      gui::row([&] {
        gui::label("Live Status", gui::strong(gui::rgb(227, 238, 244)));
        gui::card(kChip, [&] { gui::label("Completed", gui::strong(gui::rgb(224, 246, 239))); });
        // The spinner is drawn only in the animated mode, so a --static window shows no motion of
        // its own.
        if (animate_) gui::spinner();
        gui::separator();
        gui::label("The analysis is finished.", gui::coloured(gui::rgb(199, 230, 239)));
        gui::right_to_left([&] {
          gui::button("Copy Transcript");
          gui::button("Ask Follow-up", {.enabled = false});
          gui::small_button("Copy");
        });
      });
      gui::space(6.0f);
      // The area is at most 120 high, and stick_to_bottom keeps it scrolled to the newest message.
      gui::scroll_area("messages", {.max_height = 120.0f, .stick_to_bottom = true}, [&] {
        for (int i = 0; i < 3; ++i) {
          // Each message gets its own id scope, so its "Copy" button does not collide with the
          // other two.
          gui::id_scope(i, [&] {
            // Each bubble is at most 520 wide, and narrower when less width is available.
            gui::column(std::min(520.0f, gui::available_width()), [&] {
              gui::card(kBubble, [&] {
                gui::plain_row([&] {
                  gui::label("Movarin", gui::strong(gui::rgb(140, 190, 204), 12.0f));
                  gui::right_to_left([&] { gui::small_button("Copy"); });
                });
                gui::space(6.0f);
                gui::wrapped_label(
                    "Message " + std::to_string(i + 1) +
                        ": a longer answer that wraps inside its bubble, so that the wrapping "
                        "width and the card's margins can be seen.",
                    gui::coloured(gui::rgb(224, 239, 245)));
              });
            });
            gui::space(8.0f);
          });
        }
      });
    });
  }

  void canvas() {
    const gui::Rect area = gui::available_rect();
    gui::Painter paint(area);
    paint.fill_rect(area, gui::rgb(7, 10, 9));
    const gui::Rect image{{area.min.x + 40.0f, area.min.y + 40.0f},
                          {area.min.x + 360.0f, area.min.y + 240.0f}};
    if (texture_) paint.image(*texture_, image);
    paint.fill_rect({{image.min.x + 60, image.min.y + 40}, {image.min.x + 220, image.min.y + 140}},
                    gui::rgba(63, 214, 164, 42), 2.0f);
    paint.stroke_rect(
        {{image.min.x + 60, image.min.y + 40}, {image.min.x + 220, image.min.y + 140}},
        {2.0f, gui::rgb(63, 214, 164)}, 2.0f, gui::StrokeSide::Outside);
    paint.line({image.min.x + 60, image.min.y + 40}, {image.min.x + 76, image.min.y + 40},
               {3.0f, gui::rgb(94, 234, 194)});
    paint.line({image.min.x + 60, image.min.y + 40}, {image.min.x + 60, image.min.y + 56},
               {3.0f, gui::rgb(94, 234, 194)});
    paint.text({image.min.x + 68, image.min.y + 32}, gui::Anchor::LeftBottom, "Selected  160 x 100",
               gui::sized(14.0f, gui::rgb(210, 245, 230)));
    paint.text({image.max.x + 24, image.min.y}, gui::Anchor::LeftTop,
               "Drag to select the exact region", gui::sized(18.0f, gui::rgb(210, 245, 230)));
    // The bar grows by one step per frame until it reaches settle_frames_. With 5, it is 8, 16,
    // 24, 32 and then 40 points wide from the fifth frame on. With 0 it has no width.
    if (grown_ < settle_frames_) ++grown_;
    paint.fill_rect(
        {{image.min.x, image.max.y + 20}, {image.min.x + 8.0f * grown_, image.max.y + 36}},
        gui::rgb(250, 80, 40));
    // The drag start is kept in drag_from_. Taking the min and max of both corners lets a drag in
    // any direction draw a proper rectangle.
    const gui::DragResponse drag = gui::interact(area, "canvas-drag");
    if (drag.drag_started && drag.pointer) drag_from_ = *drag.pointer;
    if (drag.dragging && drag.pointer && drag_from_) {
      paint.stroke_rect(
          {{std::min(drag_from_->x, drag.pointer->x), std::min(drag_from_->y, drag.pointer->y)},
           {std::max(drag_from_->x, drag.pointer->x), std::max(drag_from_->y, drag.pointer->y)}},
          {1.0f, gui::kWhite});
    }
  }

  bool animate_;
  int settle_frames_;
  int grown_ = 0;
  std::FILE* events_;
  bool full_screen_ = false;
  bool show_window_ = true;
  int clicks_ = 0;
  int stable_frames_ = 0;
  gui::Rect button_rect_;
  std::string prompt_;
  std::optional<gui::Texture> texture_;
  std::optional<gui::Vec2> drag_from_;
};

}  // namespace

int main(int argc, char** argv) {
  bool animate = true;
  int settle_frames = 0;
  std::FILE* events = stdout;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--static") == 0) animate = false;
    // A flag that is the last argument, with no value after it, is ignored. A value that is not a
    // number gives 0 frames through atoi.
    if (std::strcmp(argv[i], "--settle-frames") == 0 && i + 1 < argc) {
      settle_frames = std::atoi(argv[++i]);
    }
    if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) {
      events = std::fopen(argv[++i], "wb");  // the same bytes on every system
      // If the events file cannot be opened, the program exits with 2, before any window opens.
      if (events == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", argv[i]);
        return 2;
      }
    }
  }
  Smoke smoke(animate, settle_frames, events);
  const gui::WindowSettings settings{.title = "Movarin GUI Smoke",
                                     .app_id = "movarin-gui-smoke",
                                     .inner_size = {1100.0f, 700.0f},
                                     .min_inner_size = {640.0f, 480.0f},
                                     .clear_colour = {0.02f, 0.03f, 0.03f, 1.0f}};
  // run_window returns only after the window has closed, or at once if it cannot open. A failure
  // exits with 1, and its report carries the added context.
  auto result = gui::run_window(settings, smoke);
  if (!result) {
    auto error = std::move(result.error()).with_context("Unable to open the smoke window.");
    std::fputs((error.report_text() + "\n").c_str(), stderr);
    return 1;
  }
  // "closed" is written only after a window ran and closed, so a window that failed to open never
  // reports it.
  std::fputs("closed\n", events);
  std::fclose(events);
  return 0;
}
