// The tray icon on X11: GTK 3's status icon, which docks in any freedesktop (XEmbed) system
// tray, and a GtkMenu for the popup. GTK's status icon is deprecated but remains the one
// XEmbed tray client GTK 3 has, which is what the desktops we stand in for offer. Only the
// tray needs GTK, so it is loaded when the tray starts.
#define GDK_DISABLE_DEPRECATION_WARNINGS
// GTK's cast macros then stay plain casts, which need no function of the library.
#define G_DISABLE_CAST_CHECKS
#include "platform/tray_icon.h"

#include <deque>
#include <gtk/gtk.h>
#include <memory>

#include "platform/posix/shared_library.h"

namespace movarin::platform {
namespace {

// clang-format off
#define MOVARIN_GTK_FUNCTIONS(X) \
  X(g_bytes_new) X(g_bytes_unref) X(g_main_loop_new) X(g_main_loop_quit) X(g_main_loop_run) \
  X(g_main_loop_unref) X(g_object_ref_sink) X(g_object_unref) X(g_signal_connect_data) \
  X(gdk_pixbuf_new_from_bytes) X(gtk_events_pending) X(gtk_get_current_event_time) \
  X(gtk_init_check) X(gtk_main_iteration_do) X(gtk_menu_item_new_with_label) \
  X(gtk_menu_new) X(gtk_menu_popup) X(gtk_menu_shell_append) X(gtk_separator_menu_item_new) \
  X(gtk_status_icon_new_from_pixbuf) X(gtk_status_icon_set_title) \
  X(gtk_status_icon_set_tooltip_text) X(gtk_status_icon_set_visible) X(gtk_widget_destroy) \
  X(gtk_widget_get_visible) X(gtk_widget_set_sensitive) X(gtk_widget_show_all)
// clang-format on

struct GtkApi {
  MOVARIN_GTK_FUNCTIONS(MOVARIN_DECLARE_FUNCTION)

  // Runs GTK's pending events, without blocking.
  void dispatch_pending() const {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  template <class Handler>
  void connect(gpointer instance, const char* signal, Handler* handler, gpointer data) const {
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), data, nullptr, GConnectFlags{});
  }
};

Result<const GtkApi*> gtk() {
  static const Result<GtkApi> loaded =
      load_library<GtkApi>("libgtk-3.so.0", "GTK 3",
                           [](GtkApi& api, const SharedLibrary& library, Result<void>& resolved) {
                             MOVARIN_GTK_FUNCTIONS(MOVARIN_RESOLVE_FUNCTION)
                           });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace

struct TrayImage::Impl {
  const GtkApi* api = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  ~Impl() {
    if (pixbuf != nullptr) api->g_object_unref(pixbuf);
  }
};

TrayImage::TrayImage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayImage::TrayImage(TrayImage&&) noexcept = default;
TrayImage& TrayImage::operator=(TrayImage&&) noexcept = default;
TrayImage::~TrayImage() = default;

Result<TrayImage> make_tray_image(std::span<const std::uint8_t> rgba) {
  constexpr std::size_t kBytes = std::size_t{kTrayImageSize} * kTrayImageSize * 4;
  if (rgba.size() != kBytes)
    return fail("The tray icon image must hold 32 x 32 RGBA pixels (4096 bytes).");
  auto api = gtk();
  if (!api) return forward_error(api);
  // The pixbuf owns a copy, so the caller's buffer may go at once.
  GBytes* bytes = (*api)->g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = (*api)->gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, kTrayImageSize, kTrayImageSize, kTrayImageSize * 4);
  (*api)->g_bytes_unref(bytes);
  if (pixbuf == nullptr) return fail("GdkPixbuf rejected the tray icon pixels.");
  auto impl = std::make_unique<TrayImage::Impl>();
  impl->api = *api;
  impl->pixbuf = pixbuf;
  return TrayImage(std::move(impl));
}

struct TrayIcon::Impl {
  const GtkApi* api = nullptr;
  GtkStatusIcon* icon = nullptr;
  std::deque<TrayEvent> events;
  ~Impl() {
    if (icon != nullptr) {
      // Hiding first takes the icon out of the tray at once rather than at the next dispatch.
      api->gtk_status_icon_set_visible(icon, FALSE);
      api->g_object_unref(icon);
      api->dispatch_pending();
    }
  }
};

namespace {

std::optional<MouseButton> button_of(guint button) {
  switch (button) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return std::nullopt;
  }
}

gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<TrayIcon::Impl*>(data);
  const auto button = button_of(event->button);
  // GTK reports a double click as two presses followed by a double-press event; the extra
  // event is not a single click.
  if (!button || (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)) {
    impl->events.emplace_back(TrayOtherEvent{});
    return TRUE;
  }
  impl->events.emplace_back(
      TrayClick{*button, event->type == GDK_BUTTON_PRESS ? ButtonState::Down : ButtonState::Up,
                event->x_root, event->y_root});
  return TRUE;
}

struct MenuRun {
  const GtkApi* api = nullptr;
  GMainLoop* loop = nullptr;
  std::optional<std::string> chosen;
  GdkPoint at{};
};

// What an item's "activate" handler is given: the run to report to and the item's id.
struct MenuSlot {
  MenuRun* run;
  std::string id;
};

void on_item(GtkMenuItem*, gpointer data) {
  auto* slot = static_cast<MenuSlot*>(data);
  slot->run->chosen = slot->id;
}

// GTK deactivates the menu before it activates the chosen item, in the same dispatch; the
// loop ends only after that dispatch, so the choice is in by then.
void on_deactivate(GtkMenuShell*, gpointer data) {
  auto* run = static_cast<MenuRun*>(data);
  run->api->g_main_loop_quit(run->loop);
}

void place_menu(GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer data) {
  const auto* run = static_cast<MenuRun*>(data);
  *x = run->at.x;
  *y = run->at.y;
  *push_in = TRUE;
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&&) noexcept = default;
TrayIcon::~TrayIcon() = default;

Result<TrayIcon> TrayIcon::create(const TrayImage& image, const std::string& tooltip) {
  const GtkApi& api = *image.impl().api;
  if (!api.gtk_init_check(nullptr, nullptr)) return fail("GTK could not open the X display.");
  auto impl = std::make_unique<Impl>();
  impl->api = &api;
  impl->icon = api.gtk_status_icon_new_from_pixbuf(image.impl().pixbuf);
  if (impl->icon == nullptr) return fail("GTK could not create the status icon.");
  api.gtk_status_icon_set_title(impl->icon, "Movarin");
  api.gtk_status_icon_set_tooltip_text(impl->icon, tooltip.c_str());
  // The handlers hold the Impl's address, which stays put inside its unique_ptr.
  api.connect(impl->icon, "button-press-event", on_button, impl.get());
  api.connect(impl->icon, "button-release-event", on_button, impl.get());
  api.gtk_status_icon_set_visible(impl->icon, TRUE);
  api.dispatch_pending();
  return TrayIcon(std::move(impl));
}

std::optional<TrayEvent> TrayIcon::next_event() {
  impl_->api->dispatch_pending();
  if (impl_->events.empty()) return std::nullopt;
  TrayEvent event = impl_->events.front();
  impl_->events.pop_front();
  return event;
}

std::optional<std::string> TrayIcon::show_menu(const std::vector<TrayMenuEntry>& entries, double x,
                                               double y) {
  const GtkApi& api = *impl_->api;
  MenuRun run;
  run.api = &api;
  run.at = {static_cast<gint>(x), static_cast<gint>(y)};
  std::deque<MenuSlot> slots;  // a deque keeps each slot's address as more are added
  GtkWidget* menu = api.gtk_menu_new();
  (api.g_object_ref_sink)(menu);  // the name is also a macro of GLib's
  for (const TrayMenuEntry& entry : entries) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<TrayMenuItem>(&entry)) {
      widget = api.gtk_menu_item_new_with_label(item->label.c_str());
      api.gtk_widget_set_sensitive(widget, item->enabled);
      api.connect(widget, "activate", on_item, &slots.emplace_back(MenuSlot{&run, item->id}));
    } else {
      widget = api.gtk_separator_menu_item_new();
    }
    api.gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  api.gtk_widget_show_all(menu);
  run.loop = api.g_main_loop_new(nullptr, FALSE);
  api.connect(menu, "deactivate", on_deactivate, &run);
  // Button 0: the menu was opened after the release, so an item is chosen by a whole click.
  api.gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, place_menu, &run, 0,
                     api.gtk_get_current_event_time());
  if (api.gtk_widget_get_visible(menu)) api.g_main_loop_run(run.loop);
  api.g_main_loop_unref(run.loop);
  api.gtk_widget_destroy(menu);
  api.g_object_unref(menu);
  api.dispatch_pending();
  return run.chosen;
}

}  // namespace movarin::platform
