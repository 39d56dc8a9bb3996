// window_rect: prints where the system put the top-level window titled <title>, frame
// included, and the work area of the monitor it is on, both in pixels: "x y width height"
// on a line each (exit code 1 when there is no such window). Under Wine the X display shows
// only a window's inner area, and nothing draws its frame without a window manager, so the
// window tests ask the Windows side.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/utf16.h"

namespace {
void print(const RECT& r) {
  std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_rect <title>\n");
    return 2;
  }
  // In pixels, as the window under test (which is aware of each monitor's scale) is placed.
  SetProcessDPIAware();
  const std::wstring title = movarin::platform::win32::to_wide(argv[1]);
  HWND window = FindWindowW(nullptr, title.c_str());
  if (window == nullptr) return 1;
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return 1;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return 1;
  print(rect);
  print(monitor.rcWork);
  return 0;
}
