// Puts a taskbar on the display as a desktop with a window manager has one: `taskbar
// <height>` shows a bar of that many pixels along the screen's bottom and publishes the
// screen less the bar as the work area (_NET_WORKAREA, which the window manager's check
// window vouches for: the test displays run none, so the root stands in as its own). The bar
// stays when the tool ends, as long as the display runs. Exit code 1 when the display cannot
// be opened.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: taskbar <height>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  const long width = DisplayWidth(display, screen);
  const long height = DisplayHeight(display, screen);
  const long bar = std::strtol(argv[1], nullptr, 10);
  const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
  const auto set = [&](const char* name, Atom type, const void* data, int count) {
    XChangeProperty(display, root, atom(name), type, 32, PropModeReplace,
                    static_cast<const unsigned char*>(data), count);
  };
  set("_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &root, 1);
  const Atom supported[] = {atom("_NET_SUPPORTING_WM_CHECK"), atom("_NET_WORKAREA"),
                            atom("_NET_CURRENT_DESKTOP"), atom("_NET_NUMBER_OF_DESKTOPS")};
  set("_NET_SUPPORTED", XA_ATOM, supported, 4);
  const long desktop = 0;
  const long desktops = 1;
  set("_NET_CURRENT_DESKTOP", XA_CARDINAL, &desktop, 1);
  set("_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL, &desktops, 1);
  const long work_area[] = {0, 0, width, height - bar};
  set("_NET_WORKAREA", XA_CARDINAL, work_area, 4);

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x3a4350;
  const Window window =
      XCreateWindow(display, root, 0, static_cast<int>(height - bar), static_cast<unsigned>(width),
                    static_cast<unsigned>(bar), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  XSetCloseDownMode(display, RetainPermanent);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
