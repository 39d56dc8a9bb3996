// The launcher window's page. It reads the window state and changes it only through the
// actions of launcher_window.h.
//
// Index of this file:
//   Styles
//   The page's cards
//   Theme and page
#include "launcher/launcher_layout.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/text.h"
#include "store/agent_dir.h"
#include "store/history.h"

namespace movarin {
namespace {

// [SECTION] Styles

using gui::CardStyle;
using gui::Margin;
using gui::rgb;
using gui::Rgba;

constexpr Rgba kFieldLabel = rgb(227, 238, 244);
constexpr Rgba kLauncherMuted = rgb(152, 171, 182);
constexpr Rgba kLauncherAccent = rgb(104, 214, 182);
constexpr Rgba kCardStroke = rgb(29, 40, 50);
constexpr Rgba kCardFill = rgb(9, 13, 18);

// The button's width is also subtracted from the title column's width in draw_top_row.
constexpr float kCaptureButtonWidth = 210.0f;
constexpr float kCaptureButtonHeight = 48.0f;
// At most this many sessions are drawn. With ten sessions read, shown = min(10, 4) = 4.
constexpr std::size_t kSessionsShown = 4;

// Builds every card style below: a 1-pixel stroke only when a stroke colour is given, the same
// inner margin on all four sides, and a card that always fills the width it is given.
constexpr CardStyle frame(Rgba fill, std::optional<Rgba> stroke, float radius, float margin) {
  return {.stroke = stroke ? gui::Stroke{1.0f, *stroke} : gui::Stroke{},
          .fill = fill,
          .corner_radius = radius,
          .inner = Margin::same(margin),
          .fill_width = true};
}
// The page itself has no stroke and square corners, with 20 points of margin around all its
// content.
constexpr CardStyle kPage = frame(rgb(5, 8, 12), std::nullopt, 0.0f, 20.0f);
constexpr CardStyle kQuickActionsCard = frame(kCardFill, kCardStroke, 6.0f, 12.0f);
constexpr CardStyle kColumnCard = frame(kCardFill, kCardStroke, 6.0f, 16.0f);
constexpr CardStyle kStatusBanner = frame(rgb(10, 27, 24), rgb(25, 90, 73), 6.0f, 12.0f);
constexpr CardStyle kErrorBanner = frame(rgb(35, 14, 18), rgb(109, 40, 52), 6.0f, 12.0f);
constexpr CardStyle kSessionEntry = frame(rgb(7, 10, 14), rgb(25, 36, 48), 6.0f, 10.0f);

constexpr std::string_view kCaptureHint = "Register this device to enable capture.";

// [SECTION] The page's cards

void heading(std::string_view text) {
  gui::label(text, gui::sized(18.0f, rgb(235, 242, 246)));
  gui::space(10.0f);
}

// A card in one of the two columns, with its title drawn as a heading above the body.
template <class F>
void column_card(std::string_view title, F&& body) {
  gui::card(kColumnCard, [&] {
    heading(title);
    std::forward<F>(body)();
  });
}

void draw_top_row(LauncherWindow& window) {
  const bool capture = capture_enabled(window);
  // While capture is disabled, room is kept for the hint: its width at 13 points plus 16. When
  // capture is enabled, no room is kept.
  const float hint_width = capture ? 0.0f : gui::text_size(kCaptureHint, gui::sized(13.0f)).x + 16;
  // The title column gets whatever the button, the hint and a 24-point gap leave, but never less
  // than 200. For example, 900 available, capture disabled and a 240-wide hint give hint_width 256
  // and 900 − 210 − 256 − 24 = 410. With only 400 available the result would be negative, so 200
  // is used.
  const float left_width =
      std::max(200.0f, gui::available_width() - kCaptureButtonWidth - hint_width - 24.0f);
  gui::plain_row([&] {
    gui::column(left_width, [] {
      gui::label("Movarin", gui::sized(34.0f, rgb(242, 248, 251)));
      gui::space(6.0f);
      gui::wrapped_label(
          "Capture a screen region, ask a troubleshooting question, and let the Movarin "
          "backend take it from there.",
          gui::sized(16.0f, rgb(164, 184, 196)));
    });
    // Laid out from the right, so the button sits at the right edge and the hint goes to its left.
    gui::right_to_left([&] {
      if (gui::button("Capture And Ask",
                      {.text = gui::sized(18.0f, gui::kWhite),
                       .enabled = capture,
                       .size = gui::Vec2{kCaptureButtonWidth, kCaptureButtonHeight}})) {
        request_open_capture(window);
      }
      // Asked again instead of reusing `capture`, so the hint follows any change the click above
      // made in this frame. The room kept at the top still used the earlier value.
      if (!capture_enabled(window)) {
        gui::label(kCaptureHint, gui::sized(13.0f, rgb(132, 154, 168)));
      }
    });
  });
}

void draw_quick_actions(LauncherWindow& window) {
  gui::card(kQuickActionsCard, [&] {
    gui::row([&] {
      gui::label("Quick Actions", gui::coloured(rgb(229, 237, 243)));
      gui::separator();
      // These buttons repeat some of the device card's actions. They are enabled by the same
      // checks as there.
      if (gui::button("Open Capture", {.enabled = capture_enabled(window)})) {
        request_open_capture(window);
      }
      if (gui::button("Refresh Device", {.enabled = task_buttons_enabled(window)})) {
        start_refresh_device(window);
      }
      if (gui::button("Run Sync Now", {.enabled = task_buttons_enabled(window)})) {
        start_sync_now(window);
      }
      // Unlike the task buttons above, the three service and overview buttons are never disabled.
      if (gui::button("Start Background Service")) start_background_service(window);
      if (gui::button("Stop Background Service")) stop_background_service(window);
      if (gui::button("Refresh Local Overview")) refresh_local_overview(window);
    });
  });
}

// Each banner is drawn only while its message is set, the status banner above the error banner.
// Each is followed by a 12-point gap, so both can show at once.
void draw_banners(const LauncherWindow& window) {
  if (window.status_message) {
    gui::card(kStatusBanner, [&] {
      gui::wrapped_label(*window.status_message, gui::sized(14.0f, rgb(140, 236, 198)));
    });
    gui::space(12.0f);
  }
  if (window.error_message) {
    gui::card(kErrorBanner, [&] {
      gui::wrapped_label(*window.error_message, gui::sized(14.0f, rgb(255, 160, 160)));
    });
    gui::space(12.0f);
  }
}

void draw_device_card(LauncherWindow& window) {
  column_card("Device", [&] {
    // An unregistered device shows only the explanation and none of the device buttons.
    if (!window.config) {
      gui::wrapped_label("This device is not registered yet.",
                         gui::sized(18.0f, rgb(209, 222, 228)));
      gui::space(8.0f);
      gui::wrapped_label(
          "Enter the activation code from the Movarin portal to attach this machine to the "
          "correct organization.",
          gui::coloured(kLauncherMuted));
      return;
    }
    // A copy: a button below may replace the configuration while this frame draws.
    const StoredAgentConfig config = *window.config;
    gui::wrapped_label(config.device_name, gui::sized(24.0f, rgb(242, 248, 250)));
    gui::space(10.0f);
    const auto detail = gui::coloured(rgb(211, 222, 229));
    gui::wrapped_label(fmt::format("Organization: {}", config.organization_name), detail);
    gui::wrapped_label(fmt::format("Slug: {}", config.organization_slug), detail);
    gui::wrapped_label(fmt::format("Server: {}", config.server_url), detail);
    gui::wrapped_label(fmt::format("Runtime: heartbeat {}s, analysis poll {}s",
                                   config.runtime.heartbeat_interval_seconds,
                                   config.runtime.analysis_poll_interval_seconds),
                       detail);
    // Asked every frame, so that a removed folder is made again while the window shows it.
    auto dir = ensure_agent_dir();
    // If the folder cannot be made, the line shows an empty path rather than an error.
    gui::wrapped_label(fmt::format("Config: {}", dir ? path_text(*dir) : std::string()),
                       gui::coloured(rgb(143, 164, 177)));
    gui::space(16.0f);
    // The scope keeps these buttons apart from the Quick Actions buttons that have the same
    // labels.
    gui::id_scope("device-card", [&] {
      gui::row([&] {
        if (gui::button("Refresh Device", {.enabled = task_buttons_enabled(window)})) {
          start_refresh_device(window);
        }
        if (gui::button("Run Sync Now", {.enabled = task_buttons_enabled(window)})) {
          start_sync_now(window);
        }
        if (gui::button("Open Config Folder")) open_config_folder(window);
      });
    });
  });
}

// Returns whether Enter was pressed in the field.
bool field(std::string_view caption, std::string& value, std::string_view hint) {
  gui::label(caption, gui::coloured(kFieldLabel));
  bool entered = false;
  // Scoped by caption, so each of the form's text edits keeps its own identity across frames.
  gui::id_scope(caption, [&] { entered = gui::text_edit(value, hint).entered; });
  return entered;
}

void draw_registration_card(LauncherWindow& window) {
  column_card("Registration", [&] {
    // Enter in any field of the form presses "Register Device".
    bool entered = field("Server URL", window.server_url, kPublicServerUrl);
    gui::space(8.0f);
    entered |= field("Activation Code", window.activation_code, "MVR-XXXX-XXXX-XXXX");
    gui::space(8.0f);
    entered |= field("Device Name", window.device_name, kDefaultDeviceName);
    gui::space(16.0f);
    const bool enabled = task_buttons_enabled(window);
    // The button is called first, so it is drawn every frame even when Enter was pressed. Both
    // ways of registering need the task buttons to be enabled.
    if (gui::button("Register Device", {.enabled = enabled}) || (entered && enabled)) {
      start_registration(window);
    }
    // The spinner shows for as long as the window is marked busy.
    if (window.busy) {
      gui::space(12.0f);
      gui::plain_row([] {
        gui::spinner();
        gui::label("Movarin is working...", gui::coloured(rgb(208, 229, 237)));
      });
    }
    gui::space(18.0f);
    gui::separator();
    gui::space(12.0f);
    gui::label("Daily Flow", gui::sized(16.0f, rgb(229, 237, 243)));
    gui::space(8.0f);
    const auto step = gui::coloured(rgb(206, 219, 226));
    gui::wrapped_label("1. Open Movarin", step);
    gui::wrapped_label("2. Capture the exact region", step);
    gui::wrapped_label("3. Type the troubleshooting question", step);
    gui::wrapped_label("4. Submit and wait for the backend result", step);
  });
}

void draw_service_card(const LauncherWindow& window) {
  column_card("Background Service", [&] {
    gui::row([&] {
      gui::label("Status", gui::coloured(kFieldLabel));
      gui::wrapped_label(window.service_state, gui::coloured(kLauncherAccent));
    });
    gui::space(8.0f);
    gui::wrapped_label(
        "Keep the Movarin service running so heartbeat, token refresh, and command sync "
        "continue even when the capture UI is closed.",
        gui::coloured(kLauncherMuted));
  });
}

void draw_sessions_card(const LauncherWindow& window) {
  column_card("Recent Sessions", [&] {
    // A failure to read the history is shown instead of any sessions.
    if (window.history_failure) {
      gui::wrapped_label(*window.history_failure, gui::coloured(kLauncherMuted));
      return;
    }
    if (window.recent_sessions.empty()) {
      // While the history is still being read the card stays empty: it has no sessions to
      // show yet, which is not the same as having none.
      if (window.history_pending) return;
      gui::wrapped_label("No local Movarin sessions yet.", gui::coloured(kLauncherMuted));
      return;
    }
    const std::size_t shown = std::min(window.recent_sessions.size(), kSessionsShown);
    for (std::size_t i = 0; i < shown; ++i) {
      const HistorySession& session = window.recent_sessions[i];
      // Scoped by position, so entries whose labels are the same stay distinct.
      gui::id_scope(static_cast<int>(i), [&] {
        gui::card(kSessionEntry, [&] {
          gui::row([&] {
            gui::wrapped_label(session.status, gui::coloured(kLauncherAccent));
            gui::separator();
            gui::label(format_session_age(session.created_at_epoch_ms),
                       gui::coloured(rgb(123, 147, 162)));
          });
          gui::space(4.0f);
          gui::wrapped_label(session.prompt, gui::coloured(rgb(236, 247, 250)));
          gui::space(2.0f);
          // Only a bounded part of each answer preview is drawn.
          gui::wrapped_label(bounded_preview(session.answer_preview),
                             gui::coloured(rgb(163, 183, 196)));
        });
      });
      gui::space(8.0f);
    }
  });
}

}  // namespace

// [SECTION] Theme and page

gui::Theme launcher_visuals() {
  // Starts from the dark theme and overrides only the colours below.
  gui::Theme theme = gui::dark_theme();
  theme.text_override = rgb(233, 242, 247);
  // The panels and the window share one fill, so the panel edges do not show.
  theme.panel_fill = theme.window_fill = rgb(6, 9, 13);
  theme.faint_bg = rgb(12, 17, 24);
  theme.extreme_bg = rgb(4, 7, 10);
  theme.code_bg = rgb(10, 15, 21);
  theme.selection_fill = rgb(25, 124, 95);
  theme.selection_stroke = {1.0f, gui::kWhite};
  theme.noninteractive.bg_fill = rgb(8, 12, 16);
  theme.noninteractive.fg_stroke = {1.0f, rgb(214, 226, 233)};
  theme.inactive.bg_fill = theme.inactive.weak_bg_fill = rgb(16, 23, 30);
  theme.inactive.fg_stroke = {1.0f, rgb(227, 238, 244)};
  theme.hovered.bg_fill = theme.hovered.weak_bg_fill = rgb(21, 54, 61);
  theme.hovered.fg_stroke = {1.0f, gui::kWhite};
  theme.active.bg_fill = theme.active.weak_bg_fill = rgb(27, 145, 110);
  theme.active.fg_stroke = {1.0f, gui::kWhite};
  theme.open.bg_fill = rgb(16, 23, 30);
  theme.open.fg_stroke = {1.0f, rgb(227, 238, 244)};
  return theme;
}

void apply_launcher_visuals() {
  // The theme is built once, on the first call. It is applied again on each call, and LauncherApp
  // calls this both on create and on every update.
  static const gui::Theme theme = launcher_visuals();
  gui::apply_theme(theme);
}

void draw_launcher_page(LauncherWindow& window) {
  gui::central_panel("launcher", [&] {
    // The scroll area does not shrink to its content, so the page card fills the panel in both
    // directions.
    gui::scroll_area("launcher-page", {.shrink_width = false, .shrink_height = false}, [&] {
      gui::card(kPage, [&] {
        draw_top_row(window);
        gui::space(18.0f);
        draw_quick_actions(window);
        gui::space(14.0f);
        draw_banners(window);
        // The body is called once for each column, with index 0 for the left column and 1 for the
        // right.
        gui::equal_columns(2, [&](int i) {
          if (i == 0) {
            draw_device_card(window);
          } else {
            draw_registration_card(window);
          }
        });
        gui::space(18.0f);
        // The second row of columns follows the same split: service state on the left and sessions
        // on the right.
        gui::equal_columns(2, [&](int i) {
          if (i == 0) {
            draw_service_card(window);
          } else {
            draw_sessions_card(window);
          }
        });
      });
    });
  });
}

}  // namespace movarin
