// The capture window end to end: `desktop` on a virtual X display showing a known picture,
// driven with xdotool against the development server, natively and, with
// MOVARIN_E2E_TARGET=windows, as the cross-built executable under Wine.
//
// Widgets are found by where the layout puts them: the control panel's rows stand at fixed
// distances from the window's bottom edge while the conversation is empty.
#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

#include "desktop/capture_submission.h"
#include "e2e/window_fixture.h"
#include "store/history.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/xvfb.h"

namespace movarin::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kPromptFromBottom = 210;
constexpr int kModeRowFromBottom = 261;
constexpr int kPromptX = 400;
constexpr int kFullScreenX = 283;
constexpr int kSelectedRegionX = 180;
constexpr int kControlPanelHeight = 480;

class Capture : public WindowMachine {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WindowMachine::SetUp());
    ASSERT_TRUE(display_.paint_pattern());
  }

  ProcessOptions window_options() const { return WindowMachine::window_options("desktop.log"); }

  // Starts `desktop` and waits for its window.
  void open_window() {
    const ProcessOptions options = window_options();
    desktop_.emplace(target().command("movarin-agent", {"desktop"}, options), options);
    window_ = find_window("movarin-capture", "Movarin Capture");
    ASSERT_FALSE(window_.empty()) << log();
    geometry_ = geometry(window_);
    ASSERT_GT(geometry_.height, kControlPanelHeight);
    std::this_thread::sleep_for(1s);  // the first frames settle the panel's height
  }

  void click(int x, int y) {
    display_.run({"xdotool", "mousemove", std::to_string(geometry_.x + x),
                  std::to_string(geometry_.y + y), "sleep", "0.2", "click", "1", "sleep", "0.2"});
  }
  void type_prompt(const std::string& text) {
    click(kPromptX, geometry_.height - kPromptFromBottom);
    display_.run({"xdotool", "key", "ctrl+a", "BackSpace"});
    display_.run({"xdotool", "type", "--delay", "15", text});
  }
  void key(const std::string& keys) {
    display_.run({"xdotool", "key", keys});
    std::this_thread::sleep_for(500ms);
  }
  void choose_full_screen() { click(kFullScreenX, geometry_.height - kModeRowFromBottom); }
  void choose_region() { click(kSelectedRegionX, geometry_.height - kModeRowFromBottom); }
  // A drag over the screenshot, in window points.
  void drag(Point from, Point to) {
    const auto at = [&](Point p) {
      return std::vector<std::string>{std::to_string(geometry_.x + static_cast<int>(p.x)),
                                      std::to_string(geometry_.y + static_cast<int>(p.y))};
    };
    std::vector<std::string> argv{"xdotool", "mousemove"};
    for (const auto& s : at(from)) argv.push_back(s);
    argv.insert(argv.end(), {"sleep", "0.2", "mousedown", "1", "sleep", "0.2"});
    for (int step = 1; step <= 5; ++step) {
      const Point p{from.x + (to.x - from.x) * step / 5, from.y + (to.y - from.y) * step / 5};
      argv.push_back("mousemove");
      for (const auto& s : at(p)) argv.push_back(s);
      argv.insert(argv.end(), {"sleep", "0.1"});
    }
    argv.insert(argv.end(), {"mouseup", "1", "sleep", "0.3"});
    display_.run(argv);
  }

  std::string log() const { return read_text(temp_.path() / "desktop.log"); }
  bool log_has(const std::string& text) const { return log().find(text) != std::string::npos; }

  void close_with_escape() {
    key("Escape");
    EXPECT_EQ(desktop_->wait(30s), 0) << log();
  }

  // The uploaded screenshot, decoded, checked against its width and height parts.
  RgbaImage uploaded_image(const devserver::Analysis& analysis) const {
    const auto& parts = analysis.parts;
    EXPECT_EQ(parts.size(), 4u);
    if (parts.size() != 4) return {};
    EXPECT_EQ(parts[0].name, "prompt");
    EXPECT_EQ(parts[1].name, "screenshot");
    EXPECT_EQ(parts[1].filename, "capture.png");
    EXPECT_EQ(parts[1].content_type, "image/png");
    EXPECT_EQ(parts[2].name, "screenshotWidth");
    EXPECT_EQ(parts[3].name, "screenshotHeight");
    const auto& png = parts[1].content;
    auto image =
        decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    EXPECT_TRUE(image) << image.error().chain_text();
    if (!image) return {};
    EXPECT_EQ(parts[2].content, std::to_string(image->width));
    EXPECT_EQ(parts[3].content, std::to_string(image->height));
    return std::move(*image);
  }

  // Wine's screen device context shows Wine's own desktop surface rather than what other X
  // clients drew, so the picture is checked natively only.
  static int pixels_off_pattern(const RgbaImage& image, int left, int top) {
    int wrong = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
        const auto [r, g, b] = screen_pattern(left + int(x), top + int(y));
        wrong += p[0] != r || p[1] != g || p[2] != b || p[3] != 255;
      }
    }
    return wrong;
  }

  devserver::DevServer server_;
  std::optional<ChildProcess> desktop_;
  std::string window_;
  WindowBox geometry_;
};

TEST_F(Capture, FullScreenQuestionIsAnsweredAndRecorded) {
  devserver::RuntimeSettings runtime;
  runtime.analysis_poll_interval_seconds = 2;
  server_.set_runtime(runtime);
  server_.set_analysis_script(
      {{"PROCESSING", {}, {}, {}},
       {"COMPLETED",
        "The dialog reports a full disk.",
        "## Findings\n\n- Drive **C:** is full.\n\n```\ncleanmgr /d C:\n```\n"
        "1. Empty the recycle bin.",
        {}}});
  enrol(server_);
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);  // takes up the 2-second poll interval

  open_window();
  type_prompt("  Why does this dialog keep coming back?  ");
  choose_full_screen();
  key("ctrl+Return");

  ASSERT_TRUE(eventually(
      [&] {
        return std::filesystem::exists(program_data() / "Movarin" / "agent" / "history.json");
      },
      60s))
      << log();
  std::this_thread::sleep_for(1s);
  screenshot("capture_window");

  const auto analyses = server_.analyses();
  ASSERT_EQ(analyses.size(), 1u);
  EXPECT_EQ(analyses[0].parts[0].content, "Why does this dialog keep coming back?");
  const RgbaImage image = uploaded_image(analyses[0]);
  if (!target().windows()) {
    EXPECT_EQ(image.width, 1920u);
    EXPECT_EQ(image.height, 1080u);
    EXPECT_EQ(pixels_off_pattern(image, 0, 0), 0);
  }

  auto history =
      json::decode<HistoryStore>(read_text(program_data() / "Movarin" / "agent" / "history.json"));
  ASSERT_TRUE(history);
  ASSERT_EQ(history->sessions.size(), 1u);
  const HistorySession& session = history->sessions[0];
  EXPECT_EQ(session.analysis_id, analyses[0].id);
  EXPECT_EQ(session.prompt, "Why does this dialog keep coming back?");
  EXPECT_EQ(session.status, "Completed");
  EXPECT_EQ(session.capture_mode, "Full screen");
  EXPECT_EQ(session.answer_preview, "The dialog reports a full disk.");

  close_with_escape();
}

TEST_F(Capture, DraggedRegionUploadsTheMappedCrop) {
  enrol(server_);
  open_window();
  const float centre_x = static_cast<float>(geometry_.width) / 2;
  const float centre_y = static_cast<float>(geometry_.height - kControlPanelHeight) / 2;
  const Point from{centre_x - 120, centre_y - 70};
  const Point to{centre_x + 90, centre_y + 50};
  drag(from, to);
  type_prompt("Which application owns this part?");
  key("ctrl+Return");
  ASSERT_TRUE(eventually([&] { return !server_.analyses().empty(); }, 30s)) << log();

  // The window reports the crop and the rectangle the screenshot was laid out in.
  const std::regex line(
      R"(submitting a (\d+)x(\d+) crop at \((\d+), (\d+)\) of the image laid out from \(([-\d.e]+), ([-\d.e]+)\) to \(([-\d.e]+), ([-\d.e]+)\))");
  std::smatch m;
  const std::string text = log();
  ASSERT_TRUE(std::regex_search(text, m, line)) << text;
  const Rect image_rect{{std::stof(m[5]), std::stof(m[6])}, {std::stof(m[7]), std::stof(m[8])}};
  const RgbaImage image = uploaded_image(server_.analyses()[0]);
  EXPECT_EQ(std::to_string(image.width), m[1].str());
  EXPECT_EQ(std::to_string(image.height), m[2].str());
  if (!target().windows()) {
    const auto crop = map_selection_to_pixels(image_rect, {{from.x, from.y}, {to.x, to.y}},
                                              kScreenWidth, kScreenHeight);
    ASSERT_TRUE(crop);
    EXPECT_EQ(image.width, crop->width);
    EXPECT_EQ(image.height, crop->height);
    EXPECT_EQ(std::to_string(crop->x), m[3].str());
    EXPECT_EQ(std::to_string(crop->y), m[4].str());
    EXPECT_EQ(pixels_off_pattern(image, int(crop->x), int(crop->y)), 0);
  }
  screenshot("capture_window_region");
  close_with_escape();
}

// Keys tapped faster than frames are drawn all count: a select-all, delete and paste
// replaces the prompt, and ten BackSpaces 12 ms apart delete ten characters.
TEST_F(Capture, QuickKeyTapsAreAllTaken) {
  enrol(server_);
  std::optional<ChildProcess> clipboard_owner;
  if (!target().windows()) {
    const auto clip = temp_.path() / "clipboard.txt";
    write_text(clip, "Why is the printer offline?");
    ProcessOptions clip_options = display_options();
    clip_options.output_file = temp_.path() / "xclip.log";
    clipboard_owner.emplace(
        std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", path_text(clip)},
        clip_options);
  }
  open_window();
  if (target().windows()) {
    // Under Wine a Ctrl chord typed 12 ms apart selected nothing in our runs (the launcher's
    // tests type Ctrl+A at 60 ms there); the BackSpaces below run under Wine too.
    type_prompt("Why is the printer offline?");
  } else {
    type_prompt("This text is replaced by the paste");
    display_.run({"xdotool", "key", "--delay", "12", "ctrl+a", "BackSpace", "ctrl+v"});
  }
  display_.run({"xdotool", "type", "--delay", "12", " 0123456789"});
  std::vector<std::string> backspaces{"xdotool", "key", "--delay", "12"};
  backspaces.insert(backspaces.end(), 10, "BackSpace");
  display_.run(backspaces);
  choose_full_screen();
  key("ctrl+Return");
  ASSERT_TRUE(eventually([&] { return !server_.analyses().empty(); }, 30s)) << log();
  EXPECT_EQ(server_.analyses()[0].parts[0].content, "Why is the printer offline?");
  close_with_escape();
}

TEST_F(Capture, RefusedSubmissionsSendNothing) {
  devserver::RuntimeSettings runtime;
  runtime.max_screenshot_bytes = 1000;
  server_.set_runtime(runtime);
  enrol(server_);
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);  // takes up the 1000-byte limit

  open_window();
  type_prompt("1234567");
  choose_full_screen();
  key("ctrl+Return");
  EXPECT_TRUE(eventually(
      [&] {
        return log_has(
            "capture not submitted: Please enter a troubleshooting question of at least 8 "
            "characters.");
      },
      10s))
      << log();

  type_prompt("What is this window for?");
  choose_region();
  key("ctrl+Return");
  EXPECT_TRUE(eventually(
      [&] {
        return log_has(
            "capture not submitted: Draw over the screenshot to choose a region, or switch the "
            "capture mode to Full Screen.");
      },
      10s))
      << log();

  choose_full_screen();
  key("ctrl+Return");
  const std::regex too_large(
      R"(capture not submitted: The cropped PNG is \d+ bytes, above the current backend limit of 1000 bytes\.)");
  EXPECT_TRUE(eventually([&] { return std::regex_search(log(), too_large); }, 10s)) << log();
  screenshot("capture_window_refused");

  EXPECT_TRUE(server_.analyses().empty());
  close_with_escape();
}

TEST_F(Capture, NeedsAnEnrolmentAndADisplay) {
  ProcessResult result = agent({"desktop"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with(
      "Error: Agent is not registered. Run `register` first.\n\nCaused by:\n"))
      << result.err;

  if (target().windows()) return;  // Wine itself needs a display to start
  enrol(server_);
  ProcessOptions options = agent_options();
  options.env["DISPLAY"] = std::nullopt;
  result = target().run("movarin-agent", {"desktop"}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "Error: Unable to enumerate displays for screen capture.\n\nCaused by:\n"
            "    Unable to open the X display: DISPLAY is not set.\n");
}

}  // namespace
}  // namespace movarin::testing
