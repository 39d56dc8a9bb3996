// The notification-area icon: an image from 32 x 32 RGBA pixels, an icon with a tooltip that
// leaves the notification area with its value, a queue of clicks read without blocking, and
// a popup menu that returns the chosen item. Everything runs on the thread that created the
// icon; the system's pending events are handled inside `next_event`, so the caller's loop
// never dispatches messages itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"

namespace movarin::platform {

inline constexpr int kTrayImageSize = 32;

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

// One press or one release, at the cursor position in screen pixels.
struct TrayClick {
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  double x = 0;
  double y = 0;
};
// Anything else the system reports about the icon (a double click, for example).
struct TrayOtherEvent {};
using TrayEvent = std::variant<TrayClick, TrayOtherEvent>;

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};
struct TrayMenuSeparator {};
using TrayMenuEntry = std::variant<TrayMenuItem, TrayMenuSeparator>;

class TrayImage {
 public:
  struct Impl;
  explicit TrayImage(std::unique_ptr<Impl> impl);
  TrayImage(TrayImage&&) noexcept;
  TrayImage& operator=(TrayImage&&) noexcept;
  ~TrayImage();
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// `rgba` holds 32 x 32 pixels of red, green, blue and alpha, row by row from the top.
Result<TrayImage> make_tray_image(std::span<const std::uint8_t> rgba);

class TrayIcon {
 public:
  struct Impl;
  static Result<TrayIcon> create(const TrayImage& image, const std::string& tooltip);
  TrayIcon(TrayIcon&&) noexcept;
  TrayIcon& operator=(TrayIcon&&) noexcept;
  ~TrayIcon();

  // Handles the system's pending events, then takes the oldest icon event, if any.
  std::optional<TrayEvent> next_event();

  // Shows the menu with its top-left corner at the screen position and waits until an item
  // is chosen (its id) or the menu is dismissed (nothing).
  std::optional<std::string> show_menu(const std::vector<TrayMenuEntry>& entries, double x,
                                       double y);

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace movarin::platform
