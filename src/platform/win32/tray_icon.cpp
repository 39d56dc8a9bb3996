// The tray icon on Windows: Shell_NotifyIconW with a hidden window of the creating thread as
// the callback target. The shell posts clicks to that window; `next_event` handles the
// thread's pending messages, which puts them in the queue. When the notification area comes
// back after its host restarted, the shell announces "TaskbarCreated" to every top-level
// window and the icon is added again.
#include <windows.h>

#include "platform/tray_icon.h"

#include <shellapi.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "platform/system_error.h"
#include "platform/win32/utf16.h"

namespace movarin::platform {

struct TrayImage::Impl {
  HICON icon = nullptr;
  ~Impl() {
    if (icon != nullptr) DestroyIcon(icon);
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
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = kTrayImageSize;
  header.bV5Height = -kTrayImageSize;  // top row first, as the pixels come
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return std::unexpected(last_system_error());
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < kBytes; i += 4) {  // BGRA in memory
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  // With an alpha channel the mask is unused, but CreateIconIndirect still wants one.
  HBITMAP mask = CreateBitmap(kTrayImageSize, kTrayImageSize, 1, 1, nullptr);
  if (mask == nullptr) {
    DeleteObject(color);
    return std::unexpected(last_system_error());
  }
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = color;
  HICON icon = CreateIconIndirect(&info);
  const DWORD error = GetLastError();
  DeleteObject(mask);
  DeleteObject(color);
  if (icon == nullptr) return std::unexpected(system_error(error));
  auto impl = std::make_unique<TrayImage::Impl>();
  impl->icon = icon;
  return TrayImage(std::move(impl));
}

namespace {

constexpr UINT kCallbackMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr wchar_t kWindowClass[] = L"MovarinTrayWindow";

}  // namespace

struct TrayIcon::Impl {
  HWND window = nullptr;
  // The icon as the shell was given it, kept to give it again; its image is our own copy.
  NOTIFYICONDATAW data{};
  UINT taskbar_created = 0;
  std::deque<TrayEvent> events;
  ~Impl() {
    if (window != nullptr) {
      Shell_NotifyIconW(NIM_DELETE, &data);
      DestroyWindow(window);
    }
    if (data.hIcon != nullptr) DestroyIcon(data.hIcon);
  }
};

namespace {

void push_click(TrayIcon::Impl& impl, MouseButton button, ButtonState state) {
  // The legacy callback carries no position; the cursor has not moved since the click in the
  // few milliseconds before we see it.
  POINT at{};
  GetCursorPos(&at);
  impl.events.emplace_back(TrayClick{button, state, double(at.x), double(at.y)});
}

// A new notification area knows nothing of the old one's icons. Should ours still be there
// (an announcement without a restart), it is only updated.
void add_again(TrayIcon::Impl& impl) {
  if (!Shell_NotifyIconW(NIM_ADD, &impl.data)) Shell_NotifyIconW(NIM_MODIFY, &impl.data);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* impl = reinterpret_cast<TrayIcon::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (impl != nullptr && impl->taskbar_created != 0 && message == impl->taskbar_created) {
    add_again(*impl);
    return 0;
  }
  if (message == kCallbackMessage) {
    if (impl == nullptr) return 0;
    switch (static_cast<UINT>(lparam)) {
      case WM_LBUTTONDOWN:
        push_click(*impl, MouseButton::Left, ButtonState::Down);
        break;
      case WM_LBUTTONUP:
        push_click(*impl, MouseButton::Left, ButtonState::Up);
        break;
      case WM_RBUTTONDOWN:
        push_click(*impl, MouseButton::Right, ButtonState::Down);
        break;
      case WM_RBUTTONUP:
        push_click(*impl, MouseButton::Right, ButtonState::Up);
        break;
      case WM_MBUTTONDOWN:
        push_click(*impl, MouseButton::Middle, ButtonState::Down);
        break;
      case WM_MBUTTONUP:
        push_click(*impl, MouseButton::Middle, ButtonState::Up);
        break;
      case WM_MOUSEMOVE:
        break;
      default:
        impl->events.emplace_back(TrayOtherEvent{});
        break;
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&&) noexcept = default;
TrayIcon::~TrayIcon() = default;

Result<TrayIcon> TrayIcon::create(const TrayImage& image, const std::string& tooltip) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(last_system_error());
  auto impl = std::make_unique<Impl>();
  // The icon is added again long after the caller's image may have gone.
  impl->data.hIcon = CopyIcon(image.impl().icon);
  if (impl->data.hIcon == nullptr) return std::unexpected(last_system_error());
  // A top-level window that is never shown: a message-only window would not hear the
  // shell's announcement, which goes to top-level windows only.
  impl->window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Movarin", WS_POPUP, 0, 0, 0, 0,
                                 nullptr, nullptr, instance, nullptr);
  if (impl->window == nullptr) return std::unexpected(last_system_error());
  SetWindowLongPtrW(impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));
  impl->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // An elevated tray would otherwise not hear the announcement from the user's shell.
  if (impl->taskbar_created != 0)
    ChangeWindowMessageFilterEx(impl->window, impl->taskbar_created, MSGFLT_ALLOW, nullptr);

  NOTIFYICONDATAW& data = impl->data;
  data.cbSize = sizeof data;
  data.hWnd = impl->window;
  data.uID = kIconId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  data.uCallbackMessage = kCallbackMessage;
  // The notification area shows at most 127 UTF-16 units of a tooltip; the rest is cut.
  const std::wstring tip = win32::to_wide(tooltip);
  const std::size_t units = std::min(tip.size(), std::size(data.szTip) - 1);
  std::copy_n(tip.data(), units, data.szTip);
  data.szTip[units] = L'\0';
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    const DWORD error = GetLastError();
    DestroyWindow(impl->window);
    impl->window = nullptr;
    if (error != 0) return std::unexpected(system_error(error));
    return fail("The notification area refused the icon.");
  }
  return TrayIcon(std::move(impl));
}

std::optional<TrayEvent> TrayIcon::next_event() {
  pump_messages();
  if (impl_->events.empty()) return std::nullopt;
  TrayEvent event = impl_->events.front();
  impl_->events.pop_front();
  return event;
}

std::optional<std::string> TrayIcon::show_menu(const std::vector<TrayMenuEntry>& entries, double x,
                                               double y) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return std::nullopt;
  std::vector<std::string> ids;
  for (const TrayMenuEntry& entry : entries) {
    if (const auto* item = std::get_if<TrayMenuItem>(&entry)) {
      ids.push_back(item->id);
      const std::wstring label = win32::to_wide(item->label);
      AppendMenuW(menu, MF_STRING | (item->enabled ? 0 : MF_GRAYED), ids.size(), label.c_str());
    } else {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    }
  }
  // Without the foreground the menu would stay open when the user clicks elsewhere, and the
  // posted null message lets it close properly on the next click after a dismissal.
  SetForegroundWindow(impl_->window);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN,
                     static_cast<int>(x), static_cast<int>(y), 0, impl_->window, nullptr));
  PostMessageW(impl_->window, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen == 0 || chosen > ids.size()) return std::nullopt;
  return ids[chosen - 1];
}

}  // namespace movarin::platform
