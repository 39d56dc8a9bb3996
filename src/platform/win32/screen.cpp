// Screen capture on Windows: the monitors that GDI enumerates, copied from the screen into a
// 32-bit DIB section.
#include <windows.h>

#include "platform/screen.h"

#include <algorithm>
#include <climits>
#include <fmt/format.h>

#include "platform/system_error.h"

namespace movarin::platform {
namespace {

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& displays = *reinterpret_cast<std::vector<Display>*>(data);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;  // gone since the enumeration began
  const RECT& r = info.rcMonitor;
  displays.push_back(Display{.x = r.left,
                             .y = r.top,
                             .width = static_cast<std::uint32_t>(std::max(0L, r.right - r.left)),
                             .height = static_cast<std::uint32_t>(std::max(0L, r.bottom - r.top))});
  return TRUE;
}

// GDI objects released in reverse order of creation, whatever path the capture leaves by.
struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() {
    if (dc != nullptr) ReleaseDC(nullptr, dc);
  }
};
struct MemoryDc {
  HDC dc;
  explicit MemoryDc(HDC screen) : dc(CreateCompatibleDC(screen)) {}
  ~MemoryDc() {
    if (dc != nullptr) DeleteDC(dc);
  }
};
struct Bitmap {
  HBITMAP bitmap = nullptr;
  ~Bitmap() {
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
};

}  // namespace

Result<std::vector<Display>> list_displays() {
  std::vector<Display> displays;
  if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&displays))) {
    return std::unexpected(last_system_error());
  }
  return displays;
}

Result<RgbaImage> capture_display(const Display& display) {
  if (display.width == 0 || display.height == 0) {
    return make_rgba_image(display.width, display.height);
  }
  if (display.width > INT_MAX || display.height > INT_MAX) {
    return fail(fmt::format("A display of {} x {} pixels is beyond what GDI can copy.",
                            display.width, display.height));
  }
  const int width = static_cast<int>(display.width);
  const int height = static_cast<int>(display.height);

  ScreenDc screen;
  if (screen.dc == nullptr) return fail("Unable to get the screen's device context.");
  MemoryDc memory(screen.dc);
  if (memory.dc == nullptr) return std::unexpected(last_system_error());

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows from the top, as RgbaImage has them
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  Bitmap bitmap{CreateDIBSection(screen.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0)};
  if (bitmap.bitmap == nullptr || bits == nullptr) {
    return std::unexpected(last_system_error());
  }
  const HGDIOBJ previous = SelectObject(memory.dc, bitmap.bitmap);
  // CAPTUREBLT takes layered (translucent) windows along, as the person sees them.
  const BOOL copied =
      BitBlt(memory.dc, 0, 0, width, height, screen.dc, display.x, display.y, SRCCOPY | CAPTUREBLT);
  const DWORD error = copied ? 0 : GetLastError();
  GdiFlush();
  SelectObject(memory.dc, previous);
  if (!copied) {
    if (error == 0) return fail("Unable to copy the display from the screen.");
    return std::unexpected(system_error(error));
  }

  auto image = make_rgba_image(display.width, display.height);
  if (!image) return image;
  // The DIB holds BGRx with an undefined fourth byte: swap to RGB and make it opaque.
  const auto* in = static_cast<const std::uint8_t*>(bits);
  std::uint8_t* out = image->pixels.data();
  const std::size_t count = image->pixels.size();
  for (std::size_t i = 0; i < count; i += 4) {
    out[i] = in[i + 2];
    out[i + 1] = in[i + 1];
    out[i + 2] = in[i];
    out[i + 3] = 255;
  }
  return image;
}

}  // namespace movarin::platform
