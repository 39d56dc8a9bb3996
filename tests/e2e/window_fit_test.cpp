// The capture window and the launcher on screens that do not hold them at their size in
// points: a 1080p screen at 150 % and 200 % and a 1366 x 768 one at 100 %, each with a
// taskbar along its bottom. Each window opens with its frame inside the work area, and the
// capture window's prompt, Submit and Live Status are where a user reaches them. Natively
// and, with MOVARIN_E2E_TARGET=windows, as the cross-built executable under Wine.
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/window_fixture.h"
#include "support/wait.h"

namespace movarin::testing {
namespace {

using namespace std::chrono_literals;

struct Screen {
  std::string name;
  int width = 0;
  int height = 0;
  int dpi = 96;
  // A taskbar of 48 points along the bottom, as the system's own is; without one the display
  // has no window manager and the work area is the whole screen.
  bool taskbar = true;
};

// Where "Submit To Movarin" stands from the prompt box's middle, in points: the rows below
// the box wrap on a narrow window, so the button is found from the box.
constexpr int kSubmitRightOfPrompt = 330;
constexpr int kSubmitBelowPrompt = 34;

std::ostream& operator<<(std::ostream& out, const Screen& screen) {
  return out << screen.name;
}

class FittedWindow : public WindowMachine, public ::testing::WithParamInterface<Screen> {
 protected:
  FittedWindow()
      : WindowMachine(
            {"-screen", "0",
             std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height) + "x24"}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WindowMachine::SetUp());
    ASSERT_TRUE(display_.paint_pattern());
    if (GetParam().taskbar) {
      taskbar_ = int(std::lround(48.0f * scale()));
      const ProcessResult bar =
          display_.run({(std::filesystem::path(MOVARIN_BIN_DIR) / "taskbar").string(),
                        std::to_string(taskbar_)});
      ASSERT_EQ(bar.exit_code, 0) << bar.err;
    }
    ASSERT_NO_FATAL_FAILURE(set_display_dpi(GetParam().dpi));
  }

  float scale() const { return float(GetParam().dpi) / 96.0f; }
  int work_bottom() const { return GetParam().height - taskbar_; }

  // The window with its frame in the work area, the screen above the taskbar. Natively the
  // display runs no window manager, so there is no frame and the X window is all of it;
  // under Wine the X window is the inner area, and the system says where the frame lies.
  void expect_in_work_area(const WindowBox& inner, const std::string& title) const {
    WindowBox outer = inner;
    if (target().windows()) {
      ProcessOptions options = display_options();
      const ProcessResult rect = target().run("window_rect", {title}, options);
      ASSERT_EQ(rect.exit_code, 0) << rect.err;
      std::istringstream numbers(rect.out);
      WindowBox work;
      numbers >> outer.x >> outer.y >> outer.width >> outer.height >> work.x >> work.y >>
          work.width >> work.height;
      ASSERT_TRUE(numbers) << rect.out;
      // The system's work area is the one the taskbar left.
      EXPECT_EQ(work.x, 0);
      EXPECT_EQ(work.y, 0);
      EXPECT_EQ(work.width, GetParam().width);
      EXPECT_EQ(work.height, work_bottom());
      // The inner area lies inside the frame.
      EXPECT_GE(inner.x, outer.x);
      EXPECT_GE(inner.y, outer.y);
      EXPECT_LE(inner.x + inner.width, outer.x + outer.width);
      EXPECT_LE(inner.y + inner.height, outer.y + outer.height);
    }
    std::cout << GetParam().name << " " << title << ": outer " << outer.x << "," << outer.y << " "
              << outer.width << "x" << outer.height << ", inner " << inner.x << "," << inner.y
              << " " << inner.width << "x" << inner.height << "\n";
    EXPECT_GE(outer.x, 0) << title;
    EXPECT_GE(outer.y, 0) << title;
    EXPECT_LE(outer.x + outer.width, GetParam().width) << title;
    EXPECT_LE(outer.y + outer.height, work_bottom()) << title;
  }

  // The window's own report of where it opened (gui/shell.cpp), for the record.
  static std::string fitted(const std::string& log) {
    static const std::regex line(R"(window fitted: [^\n]*)");
    std::smatch m;
    return std::regex_search(log, m, line) ? m[0].str() : "(no report)";
  }

  std::string log(const std::string& name) const { return read_text(temp_.path() / name); }

  int taskbar_ = 0;
  devserver::DevServer server_;
};

TEST_P(FittedWindow, CaptureWindowOpensInTheWorkAreaWithItsControlsInReach) {
  server_.set_analysis_script(
      {{"COMPLETED", {}, "الطابعة متوقفة لأن الورق نفد. המדפסת מחכה לנייר (tray 2).", {}}});
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  const ProcessOptions options = window_options("desktop.log");
  ChildProcess desktop(target().command("movarin-agent", {"desktop"}, options), options);
  const std::string window = find_window("movarin-capture", "Movarin Capture", desktop);
  ASSERT_FALSE(window.empty()) << log("desktop.log");
  ASSERT_TRUE(wait_for_frame(desktop, "desktop.log")) << log("desktop.log");
  const WindowBox box = geometry(window);
  std::cout << fitted(log("desktop.log")) << "\n";
  ASSERT_NO_FATAL_FAILURE(expect_in_work_area(box, "Movarin Capture"));
  screenshot("window_fit_capture_" + GetParam().name);

  const float s = scale();
  // A region drawn over the middle of the screenshot's top, which every height shows.
  {
    const float middle = float(box.width) / s / 2;
    const auto point = [&](float x, float y) {
      return std::vector<std::string>{std::to_string(box.x + int(std::lround(x * s))),
                                      std::to_string(box.y + int(std::lround(y * s)))};
    };
    std::vector<std::string> argv{"xdotool", "mousemove"};
    for (const std::string& c : point(middle - 60, 30)) argv.push_back(c);
    argv.insert(argv.end(), {"sleep", "0.2", "mousedown", "1", "sleep", "0.2"});
    for (int step = 1; step <= 4; ++step) {
      argv.push_back("mousemove");
      for (const std::string& c : point(middle - 60 + 30.0f * step, 30 + 15.0f * step))
        argv.push_back(c);
      argv.insert(argv.end(), {"sleep", "0.1"});
    }
    argv.insert(argv.end(), {"mouseup", "1", "sleep", "0.3"});
    display_.run(argv);
  }
  // The prompt box's middle: the longest run of its fill down a column through it, right of
  // its hint.
  const RgbaImage prompt_strip =
      ScreenReader(display_).read(box.x + int(std::lround(400 * s)), box.y, 1, box.height);
  ASSERT_EQ(prompt_strip.height, std::uint32_t(box.height));
  int prompt_y = -1;
  for (std::uint32_t y = 0, run = 0, longest = 0; y < prompt_strip.height; ++y) {
    run = Pixels(prompt_strip).at(0, y) == Pixels::Colour{4, 7, 10} ? run + 1 : 0;
    if (run > longest) longest = run, prompt_y = int(y - run / 2);
  }
  ASSERT_GE(prompt_y, 0) << "no prompt box";
  const auto click = [&](float x, float below_prompt) {
    const int y = box.y + prompt_y + int(std::lround(below_prompt * s));
    EXPECT_LT(y, work_bottom()) << "a click under the taskbar";
    display_.run({"xdotool", "mousemove", std::to_string(box.x + int(std::lround(x * s))),
                  std::to_string(y), "sleep", "0.2", "click", "1", "sleep", "0.3"});
  };
  // Arabic and Hebrew reach the prompt only pasted: the keyboard map holds Latin letters.
  const std::string prompt = "لماذا توقفت الطابعة؟ למה המדפסת עצרה? (tray 2)";
  display_.run(
      {"sh", "-c", "printf %s \"$0\" | xclip -selection clipboard >/dev/null 2>&1", prompt});
  click(400, 0);
  display_.run({"xdotool", "keydown", "ctrl", "keydown", "v", "sleep", "0.15", "keyup", "v",
                "keyup", "ctrl", "sleep", "0.3"});
  click(kSubmitRightOfPrompt, kSubmitBelowPrompt);
  ASSERT_TRUE(while_running(desktop, [&] { return !server_.analyses().empty(); }))
      << log("desktop.log");
  EXPECT_EQ(server_.analyses()[0].parts[0].content, prompt);
  ASSERT_TRUE(wait_for_frame(desktop, "desktop.log", "recent sessions taken: 1\n"))
      << log("desktop.log");
  screenshot("window_fit_capture_answer_" + GetParam().name);
  // Live Status: the card's fill between its edge and the state chip, on the screen above the
  // taskbar.
  const RgbaImage strip =
      ScreenReader(display_).read(box.x + int(std::lround(28 * s)), box.y, 1, box.height);
  ASSERT_EQ(strip.height, std::uint32_t(box.height));
  const Pixels p(strip);
  int status_rows = 0;
  for (std::uint32_t y = 0; y < strip.height; ++y) {
    status_rows += p.at(0, y) == Pixels::Colour{7, 11, 16} && box.y + int(y) < work_bottom();
  }
  EXPECT_GE(status_rows, int(20 * s)) << "the Live Status card in sight";
  display_.run({"xdotool", "key", "Escape"});
  EXPECT_EQ(desktop.wait(), 0) << log("desktop.log");
}

TEST_P(FittedWindow, LauncherOpensInTheWorkArea) {
  const ProcessOptions options = window_options("launcher.log");
  ProcessOptions launcher_options = options;
  if (!target().windows()) {
    launcher_options.env["MOVARIN_SERVICE_ROOT"] = path_text(temp_.path() / "svc");
  }
  ChildProcess launcher(target().command("movarin-agent", {}, launcher_options), launcher_options);
  const std::string window = find_window("movarin-launcher", "Movarin", launcher);
  ASSERT_FALSE(window.empty()) << log("launcher.log");
  ASSERT_TRUE(wait_for_frame(launcher, "launcher.log")) << log("launcher.log");
  const WindowBox box = geometry(window);
  std::cout << fitted(log("launcher.log")) << "\n";
  ASSERT_NO_FATAL_FAILURE(expect_in_work_area(box, "Movarin"));
  screenshot("window_fit_launcher_" + GetParam().name);
  display_.run({(std::filesystem::path(MOVARIN_BIN_DIR) / "close_window").string(), window});
  EXPECT_EQ(launcher.wait(), 0) << log("launcher.log");
}

INSTANTIATE_TEST_SUITE_P(Screens, FittedWindow,
                         ::testing::Values(Screen{"FullHd150", 1920, 1080, 144, true},
                                           Screen{"FullHd200", 1920, 1080, 192, true},
                                           Screen{"FullHd200NoTaskbar", 1920, 1080, 192, false},
                                           Screen{"Hd100", 1366, 768, 96, true}),
                         [](const auto& screen) { return screen.param.name; });

}  // namespace
}  // namespace movarin::testing
