// The capture window's layout. It reads the window state and changes it only through the
// rules of capture_window.h and capture_submission.h, but for the values that the prompt box
// and the Recent Sessions window's close button edit in place.
//
// Index of this file:
//   Styles and colours
//   The control panel: header, mode, buttons, conversation, live status
//   The screenshot pane's overlays
//   Screenshot texture and theme
//   Recent Sessions window
//   Panels
#include "desktop/capture_layout.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/text.h"
#include "desktop/answer_text.h"
#include "desktop/answer_view.h"
#include "desktop/capture_submission.h"
#include "desktop/screenshot.h"

namespace movarin {
namespace {

// [SECTION] Styles and colours

using gui::CardStyle;
using gui::Margin;
using gui::rgb;
using gui::rgba;
using gui::Rgba;

constexpr Rgba kHeading = rgb(227, 238, 244);
constexpr Rgba kMuted = rgb(163, 183, 196);
constexpr Rgba kFaint = rgb(123, 147, 162);
constexpr Rgba kAccent = rgb(104, 214, 182);
constexpr Rgba kRegion = rgb(140, 227, 192);

constexpr CardStyle card_style(Rgba stroke, Margin inner, Rgba fill) {
  return {.stroke = {1.0f, stroke}, .fill = fill, .corner_radius = 6.0f, .inner = inner};
}
// The same card stretched to the width available.
constexpr CardStyle full_width(CardStyle style) {
  style.fill_width = true;
  return style;
}
constexpr CardStyle kControlCard =
    full_width(card_style(rgb(28, 39, 49), Margin::same(14), rgb(9, 13, 18)));
constexpr CardStyle kConversationCard =
    full_width(card_style(rgb(24, 34, 44), Margin::same(10), rgb(6, 10, 14)));
constexpr CardStyle kLiveStatusCard =
    full_width(card_style(rgb(24, 34, 44), {10, 10, 8, 8}, rgb(7, 11, 16)));
constexpr CardStyle kFollowUpBadge = card_style(rgb(31, 77, 96), {10, 10, 4, 4}, rgb(14, 31, 39));
constexpr CardStyle kAssistantBubble =
    card_style(rgb(31, 77, 96), {14, 14, 12, 12}, rgb(14, 31, 39));
constexpr CardStyle kUserBubble = card_style(rgb(37, 147, 125), {14, 14, 12, 12}, rgb(23, 79, 70));
constexpr CardStyle kSessionCard =
    full_width(card_style(rgb(25, 36, 48), Margin::same(12), rgb(8, 12, 17)));

struct KindColours {
  Rgba text;
  Rgba border;
  Rgba fill;
};
KindColours kind_colours(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::Info:
      return {rgb(214, 225, 231), rgb(38, 50, 61), rgb(16, 23, 30)};
    case ActivityKind::Progress:
      return {rgb(224, 239, 245), rgb(31, 77, 96), rgb(14, 31, 39)};
    case ActivityKind::Success:
      return {rgb(224, 246, 239), rgb(37, 147, 125), rgb(15, 40, 34)};
    case ActivityKind::Error:
      return {rgb(255, 218, 223), rgb(186, 72, 89), rgb(43, 17, 22)};
  }
  return {};
}

void log_copy(CaptureWindow& window, std::string_view name) {
  push_activity(window, "Copied", fmt::format("{} copied to the clipboard.", name),
                ActivityKind::Success);
}

// Takes a new screenshot in this frame; a failure only changes the live status.
void refresh_screenshot(gui::Context& context, CaptureWindow& window) {
  auto image = capture_virtual_desktop();
  if (!image) {
    show_failure(window, image.error().outer_message());
    return;
  }
  auto shared = std::make_shared<const RgbaImage>(std::move(*image));
  if (auto shown = show_screenshot(context, window, "desktop-capture-refresh", shared); !shown) {
    show_failure(window, shown.error().outer_message());
    return;
  }
  replace_screenshot(window, std::move(shared));
}

// [SECTION] The control panel: header, mode, buttons, conversation, live status

void draw_header() {
  gui::row([] {
    gui::label("Movarin Capture", gui::strong(rgb(240, 247, 250), 18.0f));
    gui::label("Choose what to send, type one prompt, and watch the status update live.",
               gui::coloured(kMuted));
    gui::label("Esc closes this window. Ctrl+Enter submits.", gui::coloured(kFaint));
  });
}

void draw_capture_mode(CaptureWindow& window) {
  gui::row([&] {
    gui::label("Capture Mode", gui::strong(kHeading));
    if (gui::selectable("Selected Region", !window.selection.full_screen))
      set_full_screen(window, false);
    if (gui::selectable("Full Screen", window.selection.full_screen)) set_full_screen(window, true);
    gui::separator();
    if (window.selection.region) {
      gui::label(fmt::format("Region: {} x {}", format_points(window.selection.region->width()),
                             format_points(window.selection.region->height())),
                 gui::coloured(kRegion));
    } else {
      gui::label("No region selected yet.", gui::coloured(kMuted));
    }
  });
}

void draw_buttons(gui::Context& context, CaptureWindow& window, bool& submit_requested) {
  gui::row([&] {
    if (gui::button("Refresh Screenshot")) refresh_screenshot(context, window);
    if (gui::button("Clear Selection")) clear_selection(window);
    if (gui::button("Submit To Movarin",
                    {.text = gui::strong(gui::kWhite), .enabled = submit_enabled(window)})) {
      submit_requested = true;
    }
    if (gui::button("Cancel")) context.close();
    gui::separator();
    gui::label(window.selection.full_screen
                   ? "Movarin will send the entire captured screen."
                   : "Drag over the screenshot to choose exactly what Movarin should inspect.",
               gui::coloured(kMuted));
  });
}

void draw_message(gui::Context& context, const ConversationMessage& message, AnswerView& view,
                  float list_width) {
  const float share = message.from_assistant ? 0.92f : 0.66f;
  const float width = std::clamp(list_width * share, 280.0f, 920.0f);
  gui::row([&] {
    gui::column(width, [&] {
      gui::card(message.from_assistant ? kAssistantBubble : kUserBubble, [&] {
        gui::plain_row([&] {
          gui::label(message.from_assistant ? "Movarin" : "You",
                     gui::strong(rgb(140, 190, 204), 12.0f));
          gui::right_to_left([&] {
            if (gui::small_button("Copy")) context.copy_text(message.text);
          });
        });
        gui::space(6.0f);
        if (message.from_assistant) {
          render_answer(view, message.text, rgb(224, 239, 245));
        } else {
          gui::wrapped_label(message.text, gui::sized(14.0f, rgb(241, 248, 250)));
        }
      });
    });
  });
}

void draw_conversation(gui::Context& context, CaptureWindow& window) {
  gui::card(kConversationCard, [&] {
    const bool has_answer = latest_answer(window) != nullptr;
    gui::row([&] {
      gui::label("Conversation", gui::strong(kHeading));
      gui::label("Your prompt and Movarin answer stay here in order.", gui::coloured(kFaint));
      if (window.prompt.follow_up_mode) {
        gui::card(kFollowUpBadge,
                  [] { gui::label("Follow-up mode", gui::strong(rgb(224, 239, 245))); });
      }
      // Filled from the right edge as "Copy Transcript", "Ask Follow-up", "Recent Sessions",
      // "Copy Latest Answer", and called here as they read.
      gui::right_aligned([&] {
        if (gui::button("Copy Latest Answer", {.enabled = has_answer})) {
          context.copy_text(latest_answer(window)->text);
          log_copy(window, "Latest answer");
        }
        if (gui::button("Recent Sessions")) open_recent_sessions(window);
        if (gui::button("Ask Follow-up", {.enabled = has_answer})) start_follow_up(window);
        if (gui::button("Copy Transcript", {.enabled = !window.conversation.messages.empty()})) {
          context.copy_text(conversation_transcript(window));
          log_copy(window, "Conversation transcript");
        }
      });
    });
    gui::space(6.0f);
    // Measured outside the scroll area, which shrinks to its content.
    const float list_width = gui::available_width();
    gui::scroll_area("conversation", {.max_height = 340.0f, .stick_to_bottom = true}, [&] {
      if (window.conversation.messages.empty()) {
        gui::label("Your prompt and Movarin answer will appear here.", gui::coloured(kMuted));
        return;
      }
      // The answers' layouts, one per message, kept from frame to frame.
      static std::vector<AnswerView> views;
      views.resize(window.conversation.messages.size());
      for (std::size_t i = 0; i < window.conversation.messages.size(); ++i) {
        gui::id_scope(static_cast<int>(i), [&] {
          draw_message(context, window.conversation.messages[i], views[i], list_width);
          gui::space(8.0f);
        });
      }
    });
  });
}

// The most a text from outside takes of the control card's height before it scrolls.
constexpr float kDetailHeight = 90.0f;

void draw_live_status(const CaptureWindow& window) {
  static const ActivityEntry kWaiting{"Ready", "Movarin is waiting for the next request.",
                                      ActivityKind::Info};
  const ActivityEntry& entry =
      window.status.activity.empty() ? kWaiting : window.status.activity.back();
  const KindColours colours = kind_colours(entry.kind);
  gui::card(kLiveStatusCard, [&] {
    gui::row([&] {
      gui::label("Live Status", gui::strong(kHeading));
      gui::card(card_style(colours.border, {10, 10, 4, 4}, colours.fill),
                [&] { gui::wrapped_label(entry.headline, gui::strong(colours.text)); });
      if (is_running(window)) gui::spinner();
      gui::separator();
      // A server's text can be a whole error page: it wraps, and past a few rows it scrolls
      // within the card instead of pushing the window's content away.
      gui::scroll_area("live-status-detail", {.max_height = kDetailHeight}, [&] {
        gui::wrapped_label(entry.detail, gui::coloured(rgb(199, 230, 239)));
      });
      if (window.status.activity.size() >= 2) {
        gui::separator();
        gui::label(fmt::format("{} events", window.status.activity.size()), gui::coloured(kFaint));
      }
    });
  });
}

// [SECTION] The screenshot pane's overlays

// The row with "…" at its end, shortened a character at a time until it fits `width`.
std::string cut_to_fit(std::string row, const gui::TextStyle& style, float width) {
  while (!row.empty() && gui::text_size(row + "…", style).x > width) {
    row.resize(utf8_prefix(row, row.size() - 1).size());
  }
  return row + "…";
}

// Why the last action did not go ahead, over the bottom of the screenshot pane in the error
// colours of the activity log; painted, so that the controls below keep their places. The
// message wraps inside the pane; a long one shows its first rows and ends with "…".
void paint_error(gui::Painter& paint, const Rect& area, const CaptureWindow& window) {
  const auto* error = std::get_if<live::Error>(&window.status.live);
  if (!error) return;
  constexpr std::size_t kRowsShown = 6;
  const KindColours colours = kind_colours(ActivityKind::Error);
  const gui::TextStyle style = gui::sized(14.0f, colours.text);
  const float wrap = std::max(40.0f, area.width() - 32.0f - 20.0f);
  const std::string_view text =
      std::string_view(error->message).substr(0, kRowsShown * gui::kRowLimit);
  std::vector<gui::TextRow> rows = gui::wrap_text(text, style, wrap);
  const bool cut = rows.size() > kRowsShown || text.size() < error->message.size();
  if (rows.size() > kRowsShown) rows.resize(kRowsShown);
  std::vector<std::string> shown;
  for (const gui::TextRow& row : rows)
    shown.emplace_back(text.substr(row.begin, row.end - row.begin));
  if (cut) shown.back() = cut_to_fit(shown.back(), style, wrap);
  float width = 0.0f;
  for (const std::string& row : shown) width = std::max(width, gui::text_size(row, style).x);
  const float row_height = gui::line_height(style);
  const float height = row_height * static_cast<float>(shown.size());
  const Rect box{{area.min.x + 16.0f, area.max.y - 16.0f - height - 12.0f},
                 {area.min.x + 16.0f + width + 20.0f, area.max.y - 16.0f}};
  paint.frame(box, card_style(colours.border, {}, colours.fill));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const bool rtl = rows[i].direction == gui::TextDirection::RightToLeft;
    paint.text({rtl ? box.max.x - 10.0f : box.min.x + 10.0f,
                box.min.y + 6.0f + row_height * static_cast<float>(i)},
               rtl ? gui::Anchor::RightTop : gui::Anchor::LeftTop, shown[i], style,
               rows[i].direction);
  }
}

// Dims what lies outside the selection and marks its corners, in region mode.
void paint_region_mask(gui::Painter& paint, const Rect& image, const Rect& q) {
  constexpr Rgba kMask = rgba(3, 6, 9, 176);
  paint.fill_rect({image.min, {image.max.x, q.min.y}}, kMask);
  paint.fill_rect({{image.min.x, q.max.y}, image.max}, kMask);
  paint.fill_rect({{image.min.x, q.min.y}, {q.min.x, q.max.y}}, kMask);
  paint.fill_rect({{q.max.x, q.min.y}, {image.max.x, q.max.y}}, kMask);
  constexpr gui::Stroke kCorner{3.0f, rgb(94, 234, 194)};
  constexpr float kArm = 16.0f;
  for (const Point corner : {q.min, Point{q.max.x, q.min.y}, Point{q.min.x, q.max.y}, q.max}) {
    const float dx = corner.x == q.min.x ? kArm : -kArm;
    const float dy = corner.y == q.min.y ? kArm : -kArm;
    paint.line(corner, {corner.x + dx, corner.y}, kCorner);
    paint.line(corner, {corner.x, corner.y + dy}, kCorner);
  }
}

}  // namespace

// [SECTION] Screenshot texture and theme

Result<void> show_screenshot(gui::Context& context, CaptureWindow& window, std::string name,
                             std::shared_ptr<const RgbaImage> image) {
  // A desktop wider or taller than the renderer's textures is shown from a smaller copy; the
  // pane lays it out by the screenshot's own size, so a selection still maps to its pixels.
  // Otherwise the texture shares the screenshot's pixels.
  const std::uint32_t limit = context.max_texture_size();
  if (limit > 0 && (image->width > limit || image->height > limit)) {
    auto shrunk = shrink_rgba_image(*image, limit);
    if (!shrunk) return forward_error(shrunk);
    image = std::make_shared<const RgbaImage>(std::move(*shrunk));
  }
  if (window.screenshot.texture) {
    return context.replace_texture(*window.screenshot.texture, std::move(name), std::move(image));
  }
  auto texture = context.create_texture(std::move(name), std::move(image));
  if (!texture) return forward_error(texture);
  set_screenshot_texture(window, std::move(*texture));
  return {};
}

gui::Theme capture_theme() {
  gui::Theme theme = gui::dark_theme();
  theme.text_override = rgb(233, 242, 247);
  theme.noninteractive.fg_stroke = {1.0f, rgb(214, 226, 233)};
  theme.noninteractive.bg_fill = rgb(8, 12, 16);
  theme.inactive.fg_stroke = {1.0f, rgb(227, 238, 244)};
  theme.inactive.bg_fill = theme.inactive.weak_bg_fill = rgb(16, 23, 30);
  theme.hovered.fg_stroke = {1.0f, gui::kWhite};
  theme.hovered.bg_fill = theme.hovered.weak_bg_fill = rgb(21, 54, 61);
  theme.active.fg_stroke = {1.0f, gui::kWhite};
  theme.active.bg_fill = theme.active.weak_bg_fill = rgb(27, 145, 110);
  theme.open.fg_stroke = {1.0f, rgb(227, 238, 244)};
  theme.open.bg_fill = rgb(16, 23, 30);
  theme.selection_fill = rgb(25, 124, 95);
  theme.selection_stroke = {1.0f, gui::kWhite};
  theme.faint_bg = rgb(12, 17, 24);
  theme.extreme_bg = rgb(4, 7, 10);
  theme.code_bg = rgb(10, 15, 21);
  theme.window_fill = rgb(6, 9, 13);
  theme.panel_fill = rgb(6, 9, 13);
  return theme;
}

void apply_capture_theme() {
  static const gui::Theme theme = capture_theme();
  gui::apply_theme(theme);
}

// [SECTION] Recent Sessions window

void show_recent_sessions_window(gui::Context& context, CaptureWindow& window) {
  gui::floating_window(
      {.title = "Recent Sessions", .default_size = {680, 520}, .min_size = {520, 360}},
      window.history.window_open, [&] {
        gui::label("Short local history stored on this machine.", gui::coloured(kMuted));
        gui::space(8.0f);
        if (window.history.failure) {
          gui::wrapped_label(*window.history.failure, gui::coloured(kMuted));
          return;
        }
        if (window.history.sessions.empty()) {
          if (window.history.pending) return;  // still being read: not known to be empty
          gui::wrapped_label(
              "No local sessions yet. Submit a few Movarin requests and they will appear here.",
              gui::coloured(kMuted));
          return;
        }
        // No button changes the list (a recording replaces it between frames), so the
        // sessions are drawn where they are, the twelve a history keeps at most.
        const std::vector<HistorySession>& sessions = window.history.sessions;
        gui::scroll_area("sessions", {.shrink_width = true, .shrink_height = true}, [&] {
          for (std::size_t i = 0; i < std::min(sessions.size(), kHistoryLimit); ++i) {
            const HistorySession& session = sessions[i];
            gui::id_scope(static_cast<int>(i), [&] {
              gui::card(kSessionCard, [&] {
                gui::row([&] {
                  gui::wrapped_label(session.status, gui::strong(rgb(225, 239, 245)));
                  gui::separator();
                  gui::label(format_session_age(session.created_at_epoch_ms),
                             gui::coloured(kFaint));
                  gui::separator();
                  gui::wrapped_label(session.capture_mode, gui::coloured(kAccent));
                  // "Copy Answer" at the right edge, "Reuse Prompt" left of it.
                  gui::right_aligned([&] {
                    if (gui::small_button("Reuse Prompt")) reuse_prompt(window, session);
                    if (gui::small_button("Copy Answer")) {
                      context.copy_text(session.answer_body);
                      log_copy(window, "History answer");
                    }
                  });
                });
                gui::space(6.0f);
                gui::wrapped_label(session.prompt, gui::strong(rgb(236, 247, 250)));
                gui::space(4.0f);
                gui::wrapped_label(bounded_preview(session.answer_preview), gui::coloured(kMuted));
              });
              gui::space(10.0f);
            });
          }
        });
      });
}

// [SECTION] Panels

// What the screenshot keeps of a window too low for both: the controls scroll beside it.
constexpr float kLeastScreenshotHeight = 160.0f;

void draw_control_panel(gui::Context& context, CaptureWindow& window, bool& submit_requested) {
  // A window that its screen holds only at less than its size (a laptop at 150 % or 200 %)
  // has room for the screenshot and for part of the card, which then scrolls. It shows the
  // card's end, where the prompt, the buttons and the live status are, and keeps to it as an
  // answer comes in, unless the user scrolled up.
  const float controls_height =
      std::max(kLeastScreenshotHeight, context.viewport_size().y - kLeastScreenshotHeight);
  gui::bottom_panel("capture-controls", [&] {
    gui::scroll_area(
        "capture-controls-scroll",
        {.max_height = controls_height, .shrink_width = false, .stick_to_bottom = true}, [&] {
          gui::card(kControlCard, [&] {
            draw_header();
            gui::space(10.0f);
            draw_capture_mode(window);
            gui::space(10.0f);
            gui::label("Prompt", gui::strong(kHeading));
            gui::text_edit(window.prompt.text, "What should Movarin explain or solve here?");
            if (window.prompt.follow_up_mode) {
              gui::space(6.0f);
              gui::label(
                  "Follow-up mode is on: the next submit will include the current conversation "
                  "context.",
                  gui::coloured(kAccent));
            }
            gui::space(10.0f);
            draw_buttons(context, window, submit_requested);
            gui::space(8.0f);
            gui::label("Movarin Live", gui::strong(kHeading));
            gui::space(6.0f);
            draw_conversation(context, window);
            gui::space(8.0f);
            draw_live_status(window);
          });
        });
  });
}

std::optional<Rect> draw_screenshot_panel(CaptureWindow& window) {
  std::optional<Rect> image_rect;
  gui::central_panel("capture-screenshot", [&] {
    const Rect area = gui::available_rect();
    if (!window.screenshot.texture) {
      gui::Painter(area).text(area.center(), gui::Anchor::Center, "Loading capture texture...");
      return;
    }
    const Rect image =
        fit_image_rect(area, window.screenshot.image->width, window.screenshot.image->height);
    image_rect = image;
    apply_drag(window, image, gui::interact(image, "screenshot"));

    gui::Painter paint(area);
    paint.fill_rect(area, rgb(7, 10, 9));
    paint.image(*window.screenshot.texture, image);
    std::optional<Rect> q;
    if (window.selection.region) q = clip_rect(*window.selection.region, image);
    if (!window.selection.full_screen) {
      if (q) {
        paint_region_mask(paint, image, *q);
      } else {
        paint.fill_rect(image, rgba(0, 0, 0, 48), 2.0f);
      }
    }
    if (q) {
      paint.fill_rect(*q, rgba(63, 214, 164, 42), 2.0f);
      paint.stroke_rect(*q, {2.0f, rgb(63, 214, 164)}, 2.0f, gui::StrokeSide::Outside);
      paint.text(
          {q->min.x + 8.0f, q->min.y - 8.0f}, gui::Anchor::LeftBottom,
          fmt::format("Selected  {} x {}", format_points(q->width()), format_points(q->height())),
          gui::sized(14.0f, rgb(210, 245, 230)));
    } else {
      paint.text({image.min.x + 16.0f, image.min.y + 16.0f}, gui::Anchor::LeftTop,
                 window.selection.full_screen
                     ? "Full screen mode will send the entire captured desktop"
                     : "Drag to select the exact region you want Movarin to analyze",
                 gui::sized(18.0f, rgb(210, 245, 230)));
    }
    paint_error(paint, area, window);
  });
  return image_rect;
}

}  // namespace movarin
