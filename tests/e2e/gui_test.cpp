// The window shell end to end: the smoke window (tests/gui/gui_smoke.cpp) on a virtual X
// display, driven with xdotool, natively and, with MOVARIN_E2E_TARGET=windows, as the
// cross-built executable under Wine. Screenshots of the window go to the build tree's
// artefacts folder.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/target.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/xvfb.h"

namespace movarin::testing {
namespace {

const Target& target() {
  return Target::current();
}

// Waits until `path` holds a line that starts with `prefix`; returns that line.
std::optional<std::string> wait_for_line(const std::filesystem::path& path,
                                         const std::string& prefix, ChildProcess& program) {
  std::optional<std::string> found;
  while_running(program, [&] {
    std::istringstream lines(read_text(path));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(prefix)) found = line;
      if (found) return true;
    }
    return false;
  });
  return found;
}

std::filesystem::path artefact(const std::string& name) {
  const std::filesystem::path dir = MOVARIN_ARTEFACT_DIR;
  std::filesystem::create_directories(dir);
  return dir / (name + (target().windows() ? "-windows.png" : "-linux.png"));
}

class GuiShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.started()) << "Xvfb did not start";
    // Wine's programs reach the display through a prefix whose desktop runs on it.
    if (target().windows()) prefix_.emplace(dir_.path() / "prefix");
  }

  ProcessOptions window_options() const {
    ProcessOptions options;
    options.env.emplace("DISPLAY", display_.display());
    if (target().windows()) options.env.emplace("WINEDEBUG", "-all");
    options.output_file = dir_.path() / "output.txt";
    if (prefix_) options.env["WINEPREFIX"] = prefix_->path().string();
    // Under the sanitizer build the system's X libraries keep allocations to the
    // end, which leak checking would report as the window program's.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    return options;
  }

  Xvfb display_;
  TempDir dir_;
  std::optional<WinePrefixCopy> prefix_;
};

TEST_F(GuiShell, OpensClicksCopiesAndClosesOnEscape) {
  const std::filesystem::path events = dir_.path() / "events.txt";
  const ProcessOptions options = window_options();
  ChildProcess smoke(target().command("gui_smoke", {"--events", target().native(events)}, options),
                     options);

  const auto ready = wait_for_line(events, "ready ", smoke);
  ASSERT_TRUE(ready) << read_text(*options.output_file);

  // Linux: found by its application id, which is the WM_CLASS. Wine names X windows after
  // the executable, so there the title finds it.
  const auto found = target().windows()
                         ? display_.run({"xdotool", "search", "--name", "^Movarin GUI Smoke$"})
                         : display_.run({"xdotool", "search", "--classname", "movarin-gui-smoke"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  const std::string window = found.out.substr(0, found.out.find('\n'));
  if (!target().windows()) {
    EXPECT_EQ(display_.run({"xdotool", "search", "--class", "movarin-gui-smoke"}).out,
              window + "\n");
    EXPECT_EQ(display_.run({"xprop", "-id", window, "WM_CLASS"}).out,
              "WM_CLASS(STRING) = \"movarin-gui-smoke\", \"movarin-gui-smoke\"\n");
  }
  EXPECT_EQ(display_.run({"xdotool", "getwindowname", window}).out, "Movarin GUI Smoke\n");

  std::istringstream at(ready->substr(6));
  int x = 0;
  int y = 0;
  at >> x >> y;
  ASSERT_EQ(display_
                .run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3",
                      "click", "1"})
                .exit_code,
            0);
  ASSERT_TRUE(wait_for_line(events, "clicked 1", smoke)) << read_text(events);

  // The button also copies a text through the shell's copy command, read back while the
  // window, which owns it, is still open: from X natively, from Windows under Wine.
  ASSERT_TRUE(wait_for_line(events, "copied", smoke)) << read_text(events);
  ProcessOptions clipboard_options = window_options();
  clipboard_options.output_file.reset();
  const auto clipboard = target().windows()
                             ? target().run("clipboard_text", {}, clipboard_options)
                             : display_.run({"xclip", "-selection", "clipboard", "-o"});
  EXPECT_EQ(clipboard.exit_code, 0);
  EXPECT_EQ(clipboard.out, "Bullets \u2022 middle dots \u00b7 ellipsis \u2026");

  const std::filesystem::path shot = artefact("gui_smoke");
  ASSERT_EQ(display_.run({"import", "-window", "root", shot.string()}).exit_code, 0);

  // The window draws in memory: an open window maps Xlib but no GL library or driver.
  if (!target().windows()) {
    std::ifstream maps("/proc/" + std::to_string(smoke.pid()) + "/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    EXPECT_NE(mapped.str().find("libX11"), std::string::npos) << mapped.str();
    EXPECT_FALSE(std::regex_search(
        mapped.str(), std::regex(R"((libGL|libEGL|libOpenGL|libLLVM|_dri\.so|swrast))")))
        << mapped.str();
  }

  display_.run({"xdotool", "key", "Escape"});
  EXPECT_EQ(smoke.wait(), 0) << read_text(*options.output_file);
  EXPECT_EQ(read_text(events), *ready + "\nclicked 1\ncopied\nescape\nclosed\n");
}

// A layout that takes many frames to follow a change is still shown only once it has
// settled: the first picture of the window holds the whole bar, and nothing is left half
// laid out while the window waits for input.
TEST_F(GuiShell, ALayoutSlowToSettleIsShownOnlySettled) {
  constexpr int kSteps = 40;
  const std::filesystem::path events = dir_.path() / "events.txt";
  const ProcessOptions options = window_options();
  ChildProcess smoke(target().command("gui_smoke",
                                      {"--static", "--settle-frames", std::to_string(kSteps),
                                       "--events", target().native(events)},
                                      options),
                     options);
  ASSERT_TRUE(wait_for_line(events, "ready ", smoke)) << read_text(*options.output_file);

  // The widest row of the bar's colour in the first picture that shows any of it.
  const ScreenReader screen(display_);
  int widest = 0;
  ASSERT_TRUE(while_running(smoke, [&] {
    const RgbaImage picture = screen.read(0, 0, kScreenWidth, kScreenHeight);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
      int in_row = 0;
      for (std::uint32_t x = 0; x < picture.width; ++x) {
        const std::uint8_t* p = &picture.pixels[(std::size_t(y) * picture.width + x) * 4];
        in_row += p[0] == 250 && p[1] == 80 && p[2] == 40;
      }
      widest = std::max(widest, in_row);
    }
    return widest > 0;
  })) << read_text(*options.output_file);
  EXPECT_EQ(widest, kSteps * 8);

  display_.run({"xdotool", "key", "Escape"});
  EXPECT_EQ(smoke.wait(), 0) << read_text(*options.output_file);
}

TEST_F(GuiShell, NoDisplayIsAnError) {
  if (target().windows()) GTEST_SKIP() << "Wine itself needs the display to start";
  ProcessOptions options;
  options.env.emplace("DISPLAY", std::nullopt);
  options.env.emplace("WAYLAND_DISPLAY", std::nullopt);
  // Xlib keeps what it set up for the failed connection, and GLFW unloads it afterwards: the
  // leak checker then sees allocations of a library that is gone.
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  const auto result = target().run("gui_smoke", {}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Unable to open the smoke window.\n\nCaused by:\n"
            "    0: Unable to start the window system.\n"
            "    1: X11: The DISPLAY environment variable is missing\n");
}

}  // namespace
}  // namespace movarin::testing
