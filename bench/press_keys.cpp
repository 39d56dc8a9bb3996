// Ctrl+Enter as xdotool sends it (XTEST key events to the focused window), with the time of
// the press printed: the window's submit figure runs from the press, and xdotool's own
// start-up, tens of milliseconds on a busy machine, would otherwise count as the window's.
// Prints the realtime clock in microseconds (as bash's EPOCHREALTIME gives it) taken just
// before the first event goes out.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <chrono>
#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::fprintf(stderr, "press_keys: no display\n"), 1;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    return std::fprintf(stderr, "press_keys: the display has no XTEST\n"), 1;
  }
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode enter = XKeysymToKeycode(display, XK_Return);
  XSync(display, False);
  const auto pressed = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  XTestFakeKeyEvent(display, enter, True, CurrentTime);
  XTestFakeKeyEvent(display, enter, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  std::printf("%lld\n", static_cast<long long>(pressed));
  return 0;
}
