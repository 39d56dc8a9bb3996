// The tray icon on X11: GTK 3's status icon, which docks in any freedesktop (XEmbed) system
// tray, and a GtkMenu for the popup. GTK's status icon is deprecated but remains the one
// XEmbed tray client GTK 3 has, which is what the desktops we stand in for offer.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "platform/tray_icon.h"

#include <deque>
#include <gtk/gtk.h>
#include <memory>

namespace movarin::platform {

struct TrayImage::Impl {
  GdkPixbuf* pixbuf = nullptr;
  ~Impl() {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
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
  // The pixbuf owns a copy, so the caller's buffer may go at once.
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kTrayImageSize,
                                                kTrayImageSize, kTrayImageSize * 4);
  g_bytes_unref(bytes);
  if (pixbuf == nullptr) return fail("GdkPixbuf rejected the tray icon pixels.");
  auto impl = std::make_unique<TrayImage::Impl>();
  impl->pixbuf = pixbuf;
  return TrayImage(std::move(impl));
}

struct TrayIcon::Impl {
  GtkStatusIcon* icon = nullptr;
  std::deque<TrayEvent> events;
  ~Impl() {
    if (icon != nullptr) {
      // Hiding first takes the icon out of the tray at once rather than at the next dispatch.
      gtk_status_icon_set_visible(icon, FALSE);
      g_object_unref(icon);
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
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
  GMainLoop* loop = nullptr;
  std::optional<std::string> chosen;
  GdkPoint at{};
};

void on_item(GtkMenuItem* item, gpointer data) {
  auto* run = static_cast<MenuRun*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "movarin-id"));
  if (id != nullptr) run->chosen = id;
}

// GTK deactivates the menu before it activates the chosen item, in the same dispatch; the
// loop ends only after that dispatch, so the choice is in by then.
void on_deactivate(GtkMenuShell*, gpointer data) {
  g_main_loop_quit(static_cast<MenuRun*>(data)->loop);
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
  if (!gtk_init_check(nullptr, nullptr)) return fail("GTK could not open the X display.");
  auto impl = std::make_unique<Impl>();
  impl->icon = gtk_status_icon_new_from_pixbuf(image.impl().pixbuf);
  if (impl->icon == nullptr) return fail("GTK could not create the status icon.");
  gtk_status_icon_set_title(impl->icon, "Movarin");
  gtk_status_icon_set_tooltip_text(impl->icon, tooltip.c_str());
  // The handlers hold the Impl's address, which stays put inside its unique_ptr.
  g_signal_connect(impl->icon, "button-press-event", G_CALLBACK(on_button), impl.get());
  g_signal_connect(impl->icon, "button-release-event", G_CALLBACK(on_button), impl.get());
  gtk_status_icon_set_visible(impl->icon, TRUE);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return TrayIcon(std::move(impl));
}

std::optional<TrayEvent> TrayIcon::next_event() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  if (impl_->events.empty()) return std::nullopt;
  TrayEvent event = impl_->events.front();
  impl_->events.pop_front();
  return event;
}

std::optional<std::string> TrayIcon::show_menu(const std::vector<TrayMenuEntry>& entries, double x,
                                               double y) {
  MenuRun run;
  run.at = {static_cast<gint>(x), static_cast<gint>(y)};
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const TrayMenuEntry& entry : entries) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<TrayMenuItem>(&entry)) {
      widget = gtk_menu_item_new_with_label(item->label.c_str());
      g_object_set_data_full(G_OBJECT(widget), "movarin-id", g_strdup(item->id.c_str()), g_free);
      gtk_widget_set_sensitive(widget, item->enabled);
      g_signal_connect(widget, "activate", G_CALLBACK(on_item), &run);
    } else {
      widget = gtk_separator_menu_item_new();
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  run.loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_deactivate), &run);
  // Button 0: the menu was opened after the release, so an item is chosen by a whole click.
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, place_menu, &run, 0,
                 gtk_get_current_event_time());
  if (gtk_widget_get_visible(menu)) g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return run.chosen;
}

}  // namespace movarin::platform
