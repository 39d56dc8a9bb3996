// The tray: start-up (icon, tooltip) and the loop that serves clicks and the menu.
#include "tray/tray.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <thread>

#include "platform/process.h"
#include "platform/service_manager.h"
#include "service/service_control.h"
#include "store/agent_dir.h"

namespace movarin {
namespace {

using platform::ButtonState;
using platform::MouseButton;

// Four RGBA colours: the first has alpha 0, so pixels in it are transparent; the rest are opaque.
constexpr std::array<std::uint8_t, 4> kClear{9, 14, 20, 0};
constexpr std::array<std::uint8_t, 4> kFrame{43, 204, 163, 255};
constexpr std::array<std::uint8_t, 4> kMark{163, 255, 231, 255};
constexpr std::array<std::uint8_t, 4> kInside{9, 14, 20, 255};

// Picks a pixel by region. Outside columns and rows 4–27 is the transparent margin, then a
// five-pixel frame ring, then the inner square 9–22. The mark spans rows 13–17, and its two
// diagonal bounds give it a slanted left edge. Row 13 starts at x 16, row 15 at x 14 and row 17 at
// x 16, so it points left.
constexpr std::array<std::uint8_t, 4> icon_pixel(int x, int y) {
  const auto within = [](int v, int low, int high) { return v >= low && v <= high; };
  if (!within(x, 4, 27) || !within(y, 4, 27)) return kClear;
  if (!within(x, 9, 22) || !within(y, 9, 22)) return kFrame;
  const bool mark = within(y, 13, 17) && within(x, 12, 22) && x + y >= 29 && x >= y - 1;
  return mark ? kMark : kInside;
}

// The loop's idle pause: a click is served within about this time, and an idle tray does
// nothing else.
constexpr auto kIdleSleep = std::chrono::milliseconds(16);

// Continue keeps run_tray's loop going; Quit makes it return success.
enum class Next { Continue, Quit };

// Each menu id launches this executable with its own command line and keeps the tray running. A
// failed launch becomes an error, and that error ends run_tray. An id not listed here is ignored.
Result<Next> act_on_menu_choice(const std::string& id) {
  const auto launched = [](Result<void> done) -> Result<Next> {
    if (!done) return std::unexpected(std::move(done.error()));
    return Next::Continue;
  };
  if (id == "open") return launched(launch_self({}));
  if (id == "capture") {
    // Without an enrolment the launcher opens instead, where the user can enrol.
    const bool enrolled = load_agent_config().has_value();
    return launched(enrolled ? launch_self({"desktop"}) : launch_self({}));
  }
  if (id == "sync") return launched(launch_self({"run", "--once"}));
  if (id == "start_service") return launched(launch_self({"service", "start"}));
  if (id == "stop_service") return launched(launch_self({"service", "stop"}));
  // The folder path comes from ensure_agent_dir, and its failure is returned before Explorer is
  // asked to open anything.
  if (id == "open_config") {
    auto dir = ensure_agent_dir();
    if (!dir) return forward_error(dir);
    return launched(with_context(platform::open_folder(*dir),
                                 "Unable to open Explorer for the Movarin config folder."));
  }
  if (id == "quit") return Next::Quit;
  return Next::Continue;
}

// Only button-up events act, so a press and release act once. A left click opens the launcher. A
// right click shows the menu at the click point. A menu closed without a choice, or any other
// button, leaves the loop running.
Result<Next> handle_click(platform::TrayIcon& icon, const platform::TrayClick& click) {
  if (click.state != ButtonState::Up) return Next::Continue;
  if (click.button == MouseButton::Left) {
    if (auto done = launch_self({}); !done) return forward_error(done);
    return Next::Continue;
  }
  if (click.button != MouseButton::Right) return Next::Continue;
  const auto chosen = icon.show_menu(tray_menu(), click.x, click.y);
  if (!chosen) return Next::Continue;
  return act_on_menu_choice(*chosen);
}

}  // namespace

// Pixel (x, y) starts at byte (y * size + x) * 4; for example, (1, 2) starts at (2 * 32 + 1) * 4 =
// 260.
std::array<std::uint8_t, 4096> tray_icon_pixels() {
  std::array<std::uint8_t, 4096> pixels{};
  for (int y = 0; y < platform::kTrayImageSize; ++y) {
    for (int x = 0; x < platform::kTrayImageSize; ++x) {
      const auto pixel = icon_pixel(x, y);
      std::copy(pixel.begin(), pixel.end(),
                pixels.begin() + (y * platform::kTrayImageSize + x) * 4);
    }
  }
  return pixels;
}

// With both reads failed, the result is "Movarin\nDevice not registered yet\nService: Not
// installed". Any error from the service query shows as "Not installed", whatever its cause.
std::string tray_tooltip(const Result<std::string>& service_state,
                         const Result<StoredAgentConfig>& config) {
  const std::string device =
      config ? fmt::format("{} \u00b7 {}", config->organization_name, config->device_name)
             : std::string("Device not registered yet");
  const std::string service = service_state ? *service_state : std::string("Not installed");
  return fmt::format("Movarin\n{}\nService: {}", device, service);
}

// Each id here must equal a string that act_on_menu_choice tests, or choosing that entry does
// nothing.
std::vector<platform::TrayMenuEntry> tray_menu() {
  using Item = platform::TrayMenuItem;
  const platform::TrayMenuSeparator separator;
  return {Item{"open", "Open Movarin", true},
          Item{"capture", "Capture And Ask", true},
          separator,
          Item{"sync", "Run Sync Now", true},
          Item{"start_service", "Start Background Service", true},
          Item{"stop_service", "Stop Background Service", true},
          separator,
          Item{"open_config", "Open Config Folder", true},
          separator,
          Item{"quit", "Quit Tray", true}};
}

// Example: the arguments run and a"b give ["run", "a\"b"]; an empty list gives "[]".
std::string argument_list_text(const std::vector<std::string>& args) {
  std::string text = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    for (char c : args[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "]";
}

// If the executable path cannot be found, nothing is launched; the launch error names the
// arguments so that a failure says which command it was.
Result<void> launch_self(const std::vector<std::string>& args) {
  auto executable = with_context(platform::current_executable_path(),
                                 "Unable to determine the Movarin tray executable path.");
  if (!executable) return forward_error(executable);
  return with_context(
      platform::launch_process(*executable, args),
      fmt::format("Unable to launch Movarin command {}.", argument_list_text(args)));
}

Result<void> run_tray() {
  const auto pixels = tray_icon_pixels();
  auto image = with_context(platform::make_tray_image(pixels),
                            "Unable to create the Movarin tray icon image.");
  if (!image) return forward_error(image);
  // The service first, then the configuration: the order of the reads is part of start-up.
  const auto service_state = query_service_status();
  const auto config = load_agent_config();
  const std::string tooltip = tray_tooltip(service_state, config);
  auto icon = with_context(platform::TrayIcon::create(*image, tooltip),
                           "Unable to create the Movarin system tray icon.");
  if (!icon) return forward_error(icon);

  // Events are polled, and the loop sleeps only when none is waiting, so events that have piled up
  // are served back to back. Events other than clicks are skipped. The first failed click handling
  // ends the tray with that error.
  for (;;) {
    const auto event = icon->next_event();
    if (!event) {
      std::this_thread::sleep_for(kIdleSleep);
      continue;
    }
    const auto* click = std::get_if<platform::TrayClick>(&*event);
    if (click == nullptr) continue;
    auto next = handle_click(*icon, *click);
    if (!next) return forward_error(next);
    if (*next == Next::Quit) return {};
  }
}

}  // namespace movarin
