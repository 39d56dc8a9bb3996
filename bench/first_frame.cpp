// Times a window program to its first frame: starts it, then watches a grid of pixels of the
// X display (Xvfb in the benchmark) until any of them changes from what the screen showed
// before, and prints the time in milliseconds. The program is then ended (SIGTERM) and
// waited for. Exit status 1 when nothing changed within the time limit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Points in the top-left part of the screen, where both a window placed without a window
// manager and a full-screen overlay cover them.
std::vector<unsigned long> sample(Display* display, Window root) {
  std::vector<unsigned long> pixels;
  for (int y = 40; y <= 400; y += 60) {
    for (int x = 40; x <= 640; x += 60) {
      XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
      pixels.push_back(image != nullptr ? XGetPixel(image, 0, 0) : 0);
      if (image != nullptr) XDestroyImage(image);
    }
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: first_frame PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "first_frame: no X display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  const std::vector<unsigned long> before = sample(display, root);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ) != 0) {
    std::fprintf(stderr, "first_frame: cannot start %s\n", argv[1]);
    return 2;
  }
  posix_spawn_file_actions_destroy(&actions);

  double elapsed = -1;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (sample(display, root) != before) {
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = 0;
      break;  // ended without drawing
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (pid != 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  XCloseDisplay(display);
  if (elapsed < 0) {
    std::fprintf(stderr, "first_frame: %s drew nothing\n", argv[1]);
    return 1;
  }
  std::printf("%.1f\n", elapsed);
  return 0;
}
