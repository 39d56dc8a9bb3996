// The capture window end to end: `desktop` on a virtual X display showing a known picture,
// driven with xdotool against the development server, natively and, with
// MOVARIN_E2E_TARGET=windows, as the cross-built executable under Wine.
//
// Widgets are found by where the layout puts them: the control panel's rows stand at fixed
// distances from the window's bottom edge while the conversation is empty.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

#include "core/json.h"
#include "core/png_encoder.h"
#include "desktop/capture_submission.h"
#include "e2e/window_fixture.h"
#include "gui/bidi.h"
#include "store/history.h"
#include "support/long_texts.h"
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
// The window's debug line once the history of a first answer is back: the frame reported
// after it shows the answer and the recorded session, the last change an answer brings.
constexpr std::string_view kAnswerRecorded = "recent sessions taken: 1\n";

class Capture : public WindowMachine {
 protected:
  explicit Capture(const std::vector<std::string>& xvfb_options = {})
      : WindowMachine(xvfb_options) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WindowMachine::SetUp());
    ASSERT_TRUE(display_.paint_pattern());
  }

  ProcessOptions window_options() const { return WindowMachine::window_options("desktop.log"); }

  // Starts `desktop` and waits for its window.
  void open_window() {
    const ProcessOptions options = window_options();
    desktop_.emplace(target().command("movarin-agent", {"desktop"}, options), options);
    window_ = find_window("movarin-capture", "Movarin Capture", *desktop_);
    ASSERT_FALSE(window_.empty()) << log();
    geometry_ = geometry(window_);
    ASSERT_GT(geometry_.height, kControlPanelHeight * scale_);
    ASSERT_TRUE(shown()) << log();
  }
  // Waits for the window to show a frame after the log line `after`.
  bool shown(std::string_view after = {}) {
    return wait_for_frame(*desktop_, "desktop.log", after);
  }

  void click(int x, int y) {
    display_.run({"xdotool", "mousemove", std::to_string(geometry_.x + x),
                  std::to_string(geometry_.y + y), "sleep", "0.2", "click", "1", "sleep", "0.2"});
  }
  // A click at a place of the control panel, given in points from the window's left and
  // bottom edges.
  void click_panel(int x, int from_bottom) {
    click(int(std::lround(float(x) * scale_)),
          geometry_.height - int(std::lround(float(from_bottom) * scale_)));
  }
  void type_prompt(const std::string& text) {
    click_panel(kPromptX, kPromptFromBottom);
    display_.run({"xdotool", "key", "ctrl+a", "BackSpace"});
    display_.run({"xdotool", "type", "--delay", "15", text});
  }
  void key(const std::string& keys) {
    display_.run({"xdotool", "key", keys});
    std::this_thread::sleep_for(500ms);
  }
  void choose_full_screen() { click_panel(kFullScreenX, kModeRowFromBottom); }
  void choose_region() { click_panel(kSelectedRegionX, kModeRowFromBottom); }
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
    EXPECT_EQ(desktop_->wait(), 0) << log();
  }

  // Typed keys reach a program only through the keyboard map, which holds no text of other
  // scripts: the prompt is pasted, the keys held across a frame (the test display does not
  // repeat keys).
  void paste_prompt(const std::string& text) {
    display_.run(
        {"sh", "-c", "printf %s \"$0\" | xclip -selection clipboard >/dev/null 2>&1", text});
    click_panel(kPromptX, kPromptFromBottom);
    display_.run({"xdotool", "keydown", "ctrl", "keydown", "v", "sleep", "0.15", "keyup", "v",
                  "keyup", "ctrl", "sleep", "0.3"});
  }

  // The launcher, once the capture window has closed, shown with the one recorded session;
  // returns its window (empty if none).
  std::string open_launcher() {
    ProcessOptions options = WindowMachine::window_options("launcher.log");
    if (!target().windows()) options.env["MOVARIN_SERVICE_ROOT"] = path_text(temp_.path() / "svc");
    launcher_.emplace(target().command("movarin-agent", {}, options), options);
    const std::string window = find_window("movarin-launcher", "Movarin", *launcher_);
    // The recorded session arrives from a worker: its line, then the frame that shows it.
    EXPECT_TRUE(wait_for_frame(*launcher_, "launcher.log", "launcher sessions: 1\n"))
        << launcher_log();
    return window;
  }
  // Scrolls the launcher's page to its foot, where the recorded sessions are.
  void scroll_to_sessions(const std::string& window) {
    const WindowBox box = geometry(window);
    display_.run({"xdotool", "mousemove", std::to_string(box.x + box.width / 2),
                  std::to_string(box.y + box.height / 2), "click", "--repeat", "10", "--delay",
                  "50", "5", "sleep", "1"});
  }
  std::string launcher_log() const { return read_text(temp_.path() / "launcher.log"); }
  void close_launcher(const std::string& window) {
    display_.run({(std::filesystem::path(MOVARIN_BIN_DIR) / "close_window").string(), window});
    EXPECT_EQ(launcher_->wait(), 0) << launcher_log();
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

  // Waits for the window's upload and checks that it asks `prompt` about the whole desktop.
  void expect_full_screen_upload(const std::string& prompt) {
    ASSERT_TRUE(eventually([&] { return !server_.analyses().empty(); }, 30s)) << log();
    const auto analyses = server_.analyses();
    EXPECT_EQ(analyses[0].parts[0].content, prompt);
    const RgbaImage image = uploaded_image(analyses[0]);
    EXPECT_EQ(image.width, 1920u) << "the full screen was chosen";
    EXPECT_EQ(image.height, 1080u);
  }

  // Pixels of the upload that are not the test picture at their place on the desktop (under
  // Wine too, whose desktop runs on the display). The root's background repeats the
  // 1920 x 1080 picture across a larger desktop.
  static int pixels_off_pattern(const RgbaImage& image, int left, int top) {
    int wrong = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
        const auto [r, g, b] =
            screen_pattern((left + int(x)) % kScreenWidth, (top + int(y)) % kScreenHeight);
        wrong += p[0] != r || p[1] != g || p[2] != b || p[3] != 255;
      }
    }
    return wrong;
  }

  // Opens the window, asks about the full screen and waits until the answer is recorded in a
  // history of more than `recorded_bytes`.
  void ask_about_full_screen(const std::string& prompt, std::uintmax_t recorded_bytes = 0) {
    ASSERT_NO_FATAL_FAILURE(open_window());
    type_prompt(prompt);
    choose_full_screen();
    key("ctrl+Return");
    const auto file = program_data() / "Movarin" / "agent" / "history.json";
    // 50 MB go through JSON five times on the way (server, worker, history, this test),
    // which in a debug build on a busy machine takes minutes.
    ASSERT_TRUE(while_running(*desktop_, [&] {
      return std::filesystem::exists(file) && std::filesystem::file_size(file) > recorded_bytes;
    })) << log();
    ASSERT_TRUE(shown(kAnswerRecorded)) << log();
  }

  // What the window logs when it submits a region: the crop and where the image lay.
  struct SubmittedRegion {
    std::string width, height, x, y;
    Rect image_rect;
  };
  // Drags over the screenshot, asks, and reads back what the window says it submitted.
  std::optional<SubmittedRegion> submit_region(Point from, Point to) {
    drag(from, to);
    type_prompt("Which application owns this part?");
    key("ctrl+Return");
    // Every key of the prompt is a frame of its own; at twice the scale on a 4K display under
    // a sanitizer and a busy machine each can take a second or more.
    EXPECT_TRUE(while_running(*desktop_, [&] { return !server_.analyses().empty(); })) << log();
    const std::regex line(
        R"(submitting a (\d+)x(\d+) crop at \((\d+), (\d+)\) of the image laid out from \(([-\d.e]+), ([-\d.e]+)\) to \(([-\d.e]+), ([-\d.e]+)\))");
    std::smatch m;
    const std::string text = log();
    if (!std::regex_search(text, m, line)) return std::nullopt;
    return SubmittedRegion{
        m[1].str(),
        m[2].str(),
        m[3].str(),
        m[4].str(),
        {{std::stof(m[5]), std::stof(m[6])}, {std::stof(m[7]), std::stof(m[8])}}};
  }

  devserver::DevServer server_;
  std::optional<ChildProcess> desktop_;
  std::optional<ChildProcess> launcher_;
  std::string window_;
  WindowBox geometry_;
  float scale_ = 1.0f;  // pixels a point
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
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);  // takes up the 2-second poll interval

  ASSERT_NO_FATAL_FAILURE(ask_about_full_screen("  Why does this dialog keep coming back?  "));
  screenshot("capture_window");

  const auto analyses = server_.analyses();
  ASSERT_EQ(analyses.size(), 1u);
  EXPECT_EQ(analyses[0].parts[0].content, "Why does this dialog keep coming back?");
  const RgbaImage image = uploaded_image(analyses[0]);
  EXPECT_EQ(image.width, 1920u);
  EXPECT_EQ(image.height, 1080u);
  EXPECT_EQ(pixels_off_pattern(image, 0, 0), 0);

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

// Frames are laid out until they settle before one is shown: pictures of the window taken
// one after the other while an answer arrives each show the whole state before it or the
// whole state after it, never one in between (the answer clipped in the old scroll height,
// the Live Status pushed down). The server holds the answer until the pictures are being
// taken. While the window waits, only the spinner and the prompt's caret move: the pixels
// they touch in a second and a half of pictures are left out of every comparison.
TEST_F(Capture, AnAnswerArrivesInOneSettledFrame) {
  devserver::RuntimeSettings runtime;
  runtime.analysis_poll_interval_seconds = 1;
  server_.set_runtime(runtime);
  server_.set_analysis_script(
      {{"PROCESSING", {}, {}, {}},
       {"COMPLETED",
        "The spooler service is stopped.",
        "## Printer offline\n\n- The **Print Spooler** service is stopped.\n- Start it again:"
        "\n\n```\nnet start spooler\n```\n\n1. Open Services.\n2. Restart the spooler."
        "\n3. Print a test page.",
        {}}});
  server_.hold_analyses(true);
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);  // takes up the 1-second poll interval
  ASSERT_NO_FATAL_FAILURE(open_window());
  type_prompt("Why is the printer offline?");
  choose_full_screen();
  key("ctrl+Return");
  // The window shows the held status once it has taken the first poll's answer.
  ASSERT_TRUE(shown("analysis update taken: ")) << log();

  ScreenReader reader(display_);
  const auto read = [&] {
    return reader.read(geometry_.x, geometry_.y, geometry_.width, geometry_.height);
  };
  // While the status is held, the window changes but for the spinner and the caret: two
  // pictures a quarter of a second apart differ in a few pixels only.
  const auto differing = [](const RgbaImage& a, const RgbaImage& b) {
    std::size_t n = 0;
    for (std::size_t p = 0; p + 4 <= a.pixels.size() && p + 4 <= b.pixels.size(); p += 4) {
      n += std::memcmp(&a.pixels[p], &b.pixels[p], 3) != 0;
    }
    return n;
  };
  RgbaImage before = read();
  ASSERT_TRUE(while_running(*desktop_, [&] {
    std::this_thread::sleep_for(250ms);
    RgbaImage next = read();
    const bool settled = next.pixels.size() == before.pixels.size() &&
                         differing(before, next) < before.pixels.size() / 4 / 400;
    before = std::move(next);
    return settled;
  }));
  ASSERT_FALSE(before.pixels.empty());
  const std::size_t count = std::size_t(before.width) * before.height;
  std::vector<bool> moving(count, false);
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(50ms);
    const RgbaImage picture = read();
    ASSERT_EQ(picture.pixels.size(), before.pixels.size());
    for (std::size_t p = 0; p < count; ++p) {
      if (std::memcmp(&picture.pixels[p * 4], &before.pixels[p * 4], 3) != 0) moving[p] = true;
    }
  }
  // A margin of the spinner's radius around what moved: a loaded machine draws few frames in
  // that time, and the turning arc may not have been seen at every angle of its ring.
  const int margin = int(std::lround(8 * scale_));
  std::vector<bool> masked(count, false);
  const int w = int(before.width);
  const int h = int(before.height);
  std::size_t masked_count = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!moving[std::size_t(y) * w + x]) continue;
      for (int dy = -margin; dy <= margin; ++dy) {
        for (int dx = -margin; dx <= margin; ++dx) {
          const int mx = x + dx;
          const int my = y + dy;
          if (mx < 0 || my < 0 || mx >= w || my >= h) continue;
          const std::size_t cell = std::size_t(my) * w + mx;
          masked_count += !masked[cell];
          masked[cell] = true;
        }
      }
    }
  }
  ASSERT_GT(masked_count, 0u) << "the spinner did not move";
  ASSERT_LT(masked_count, count / 200) << "more than the spinner and the caret moved";
  // A picture with the moving pixels blanked, to compare and to tell apart.
  const auto still = [&](RgbaImage picture) {
    for (std::size_t p = 0; p < count && picture.pixels.size() == count * 4; ++p) {
      if (masked[p]) std::memset(&picture.pixels[p * 4], 0, 4);
    }
    return picture;
  };
  const RgbaImage old_state = still(before);

  // Every picture that differs from the old state is kept once, until the window has shown
  // the answer and its recorded session.
  std::vector<RgbaImage> others;
  server_.hold_analyses(false);
  int pictures = 0;
  const auto bound = std::chrono::steady_clock::now() + kHang;
  for (bool arrived = false; !arrived;) {
    // Read before the picture: a picture taken after the report shows the reported frame.
    arrived = frame_shown("desktop.log", kAnswerRecorded);
    RgbaImage picture = still(read());
    ++pictures;
    ASSERT_EQ(picture.pixels.size(), old_state.pixels.size());
    if (picture != old_state && std::ranges::find(others, picture) == others.end()) {
      others.push_back(std::move(picture));
      ASSERT_LT(others.size(), 8u) << "the window kept changing";
    }
    ASSERT_TRUE(desktop_->running()) << log();
    ASSERT_LT(std::chrono::steady_clock::now(), bound) << "no answer shown" << log();
  }
  const RgbaImage new_state = still(read());
  screenshot("capture_window_arrived");
  ASSERT_NE(new_state, old_state);
  EXPECT_GE(others.size(), 1u);
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (others[i] == new_state) continue;
    ADD_FAILURE() << "picture " << i << " of " << pictures
                  << " shows neither the old state nor the new one";
    if (const auto png = encode_png(others[i])) {
      const std::filesystem::path dir = MOVARIN_ARTEFACT_DIR;
      write_text(dir / ("capture_window_between-" + std::to_string(i) +
                        (target().windows() ? "-windows.png" : "-linux.png")),
                 *png);
    }
  }
  close_with_escape();
}

// At every display scale a 1-point stroke is round(scale) whole pixels of exactly its
// colour, at most one pixel of blending beside it: the edges of the control card, the live
// status card and the assistant's bubble, the bottom panel's top line and the separators of
// the live status row, read from the window's pixels at scale 1, 1.5 and 2; the prompt box's
// outline and the focus mark around it are whole pixels with none blended beside them. At scale 1
// the card edges and separators are not blended at all, and the answer's lines stand at the pitch
// of their sizes and gaps.
class StrokesAtDisplayScale : public Capture, public ::testing::WithParamInterface<int> {
 protected:
  // A screen that holds the window at twice the scale; the usual one at scale 1.
  StrokesAtDisplayScale()
      : Capture(GetParam() == 96 ? std::vector<std::string>{}
                                 : std::vector<std::string>{"-screen", "0", "3840x2160x24"}) {}
};

TEST_P(StrokesAtDisplayScale, AreWholePixelsOfTheirColour) {
  devserver::RuntimeSettings runtime;
  runtime.analysis_poll_interval_seconds = 2;
  server_.set_runtime(runtime);
  // An answer of lines of each kind, whose pitch is checked at scale 1; at 150 % it leaves
  // the bottom panel's top edge between two rows of pixels.
  server_.set_analysis_script({{"COMPLETED", {}, "HHHH\nHHHH\nHHHH\n- HHHH\n### HHHH\nHHHH", {}}});
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(set_display_dpi(GetParam()));
  scale_ = float(GetParam()) / 96.0f;
  // Asked with the keyboard, which leaves the focus, and its mark, on the prompt box: from
  // the prompt Shift+Tab goes back to "Full Screen", Space chooses it, Tab returns.
  ASSERT_NO_FATAL_FAILURE(open_window());
  type_prompt("Why are these edges where they are?");
  for (const char* keys : {"shift+Tab", "space", "Tab", "ctrl+Return"}) key(keys);
  const auto history = program_data() / "Movarin" / "agent" / "history.json";
  ASSERT_TRUE(while_running(*desktop_, [&] { return std::filesystem::exists(history); })) << log();
  ASSERT_TRUE(shown(kAnswerRecorded)) << log();
  screenshot("capture_window_strokes_dpi" + std::to_string(GetParam()), window_);
  const RgbaImage image = pixels(window_);
  ASSERT_GT(image.width, 600u) << "no pixels of the window";
  const Pixels p(image);
  using Colour = Pixels::Colour;
  const int stroke = std::max(1, int(std::lround(scale_)));
  const auto px = [&](float points) { return std::uint32_t(std::lround(points * scale_)); };
  constexpr Colour kPanel{6, 9, 13};
  constexpr Colour kSeparator{62, 62, 62};
  constexpr Colour kControlEdge{28, 39, 49};
  constexpr Colour kControlFill{9, 13, 18};
  constexpr Colour kCardEdge{24, 34, 44};
  constexpr Colour kStatusFill{7, 11, 16};
  constexpr Colour kConversationFill{6, 10, 14};
  constexpr Colour kBubbleEdge{31, 77, 96};
  constexpr Colour kBubbleFill{14, 31, 39};
  const auto expect_edge = [&](const Pixels::Edge& e, const std::string& what, int blended = 1) {
    EXPECT_EQ(e.stroke, stroke) << what << " at " << e.at;
    EXPECT_LE(e.blended_before, blended) << what << " at " << e.at;
    EXPECT_LE(e.blended_after, blended) << what << " at " << e.at;
  };
  // What is not blended at all at scale 1.
  const int unblended = GetParam() == 96 ? 0 : 1;

  // The live status card, the lowest card of the panel, found along a column inside it.
  const std::uint32_t column = px(40);
  std::uint32_t bottom = image.height - 1;
  while (bottom > 0 && p.at(column, bottom) != kCardEdge) --bottom;
  std::uint32_t top = bottom;
  while (top > 0 && p.at(column, top) == kCardEdge) --top;
  while (top > 0 && p.at(column, top) != kCardEdge) --top;
  ASSERT_GT(bottom - top, px(16)) << "no live status card";
  const std::uint32_t middle = (top + bottom) / 2;
  const Pixels::Edge status_top =
      p.edge(top - stroke - 2, column, true, kControlFill, kCardEdge, kStatusFill);
  expect_edge(status_top, "live status card, top edge");
  // Along its middle row: the control card's edge, then the live status card's.
  const Pixels::Edge control = p.edge(0, middle, false, kPanel, kControlEdge, kControlFill);
  expect_edge(control, "control card, left edge", unblended);
  expect_edge(p.edge(control.end, middle, false, kControlFill, kCardEdge, kStatusFill),
              "live status card, left edge", unblended);
  // The bottom panel's top line, left of the screenshot.
  std::vector<std::uint32_t> line_rows;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    if (p.at(px(3), row) != kPanel) line_rows.push_back(row);
  }
  ASSERT_EQ(line_rows.size(), std::size_t(stroke)) << ::testing::PrintToString(line_rows);
  for (const std::uint32_t row : line_rows) EXPECT_EQ(p.at(px(3), row), kSeparator) << row;
  // The separators of the live status row, between the chip and the detail and before the
  // count of events.
  int separators = 0;
  for (std::uint32_t x = column; x + 1 < image.width; ++x) {
    if (p.at(x, middle) == kSeparator) {
      const Pixels::Edge e = p.edge(x - 1, middle, false, kStatusFill, kSeparator, kStatusFill);
      expect_edge(e, "separator", unblended);
      ++separators;
      x = e.end;
    }
  }
  EXPECT_EQ(separators, 2) << "chip | detail | 2 events";

  // The prompt box, the first run of the fields' fill down the column below the panel's top
  // line, and the focus mark around it: its 2-point line and the field's 1-point outline are
  // whole pixels of their colours with nothing blended beside them, at every scale.
  constexpr Colour kFocus{255, 255, 255};
  constexpr Colour kFieldEdge{62, 62, 62};
  constexpr Colour kFieldFill{4, 7, 10};
  std::uint32_t field_top = line_rows.back() + 1;
  while (field_top < top && p.at(column, field_top) != kFieldFill) ++field_top;
  ASSERT_LT(field_top, top) << "no prompt box";
  std::uint32_t field_bottom = field_top;
  while (p.at(column, field_bottom + 1) == kFieldFill) ++field_bottom;
  const std::uint32_t field_row = (field_top + field_bottom) / 2;
  const int mark = int(std::lround(2.0f * scale_));
  const auto expect_exact = [&](const Pixels::Edge& e, int width, const std::string& what) {
    EXPECT_EQ(e.stroke, width) << what << " at " << e.at;
    EXPECT_EQ(e.blended_before, 0) << what << " at " << e.at;
    EXPECT_EQ(e.blended_after, 0) << what << " at " << e.at;
  };
  const Pixels::Edge field_control =
      p.edge(0, field_row, false, kPanel, kControlEdge, kControlFill);
  const Pixels::Edge mark_left =
      p.edge(field_control.end, field_row, false, kControlFill, kFocus, kControlFill);
  expect_exact(mark_left, mark, "focus mark, left edge");
  expect_exact(p.edge(mark_left.end, field_row, false, kControlFill, kFieldEdge, kFieldFill),
               stroke, "prompt box, left edge");
  const Pixels::Edge mark_top =
      p.edge(field_top - px(5) - 1, column, true, kControlFill, kFocus, kControlFill);
  expect_exact(mark_top, mark, "focus mark, top edge");
  expect_exact(p.edge(mark_top.end, column, true, kControlFill, kFieldEdge, kFieldFill), stroke,
               "prompt box, top edge");

  // The assistant's bubble: its left edge along a row through it, its top edge down a
  // column through it.
  std::uint32_t bubble_fill = 0;
  while (bubble_fill < top && p.at(column, bubble_fill) != kBubbleFill) ++bubble_fill;
  ASSERT_LT(bubble_fill, top) << "no bubble";
  const std::uint32_t bubble_row = bubble_fill + px(8);
  const Pixels::Edge conversation =
      p.edge(control.end, bubble_row, false, kControlFill, kCardEdge, kConversationFill);
  expect_edge(conversation, "conversation card, left edge");
  const Pixels::Edge bubble_left =
      p.edge(conversation.end, bubble_row, false, kConversationFill, kBubbleEdge, kBubbleFill);
  expect_edge(bubble_left, "bubble, left edge");
  expect_edge(
      p.edge(bubble_fill - stroke - 2, column, true, kConversationFill, kBubbleEdge, kBubbleFill),
      "bubble, top edge");
  if (GetParam() == 96) {
    // The control card's bottom edge: two rows of the panel's margin, then one of outline.
    EXPECT_EQ(p.at(400, image.height - 1), kPanel);
    EXPECT_EQ(p.at(400, image.height - 3), kControlEdge);
    EXPECT_EQ(p.at(400, image.height - 4), kControlFill);
    // The answer's rows of ink inside the assistant's bubble.
    std::vector<std::uint32_t> bubble_rows;
    for (std::uint32_t row = 0; row < image.height; ++row) {
      if (p.at(40, row) == kBubbleFill) bubble_rows.push_back(row);
    }
    ASSERT_FALSE(bubble_rows.empty());
    std::vector<std::uint32_t> run_tops;
    bool in_run = false;
    for (std::uint32_t row = bubble_rows.front(); row <= bubble_rows.back(); ++row) {
      bool ink = false;
      for (std::uint32_t x = 44; x < 300 && !ink; ++x) {
        const Colour c = p.at(x, row);
        ink = std::abs(c[0] - kBubbleFill[0]) + std::abs(c[1] - kBubbleFill[1]) +
                  std::abs(c[2] - kBubbleFill[2]) >
              300;
      }
      if (ink && !in_run) run_tops.push_back(row);
      in_run = ink;
    }
    // The role name, three plain lines, the bullet, the heading and a last plain line.
    ASSERT_EQ(run_tops.size(), 7u) << ::testing::PrintToString(run_tops);
    EXPECT_EQ(run_tops[2] - run_tops[1], 20u) << "14-point line, item spacing, 2-point gap";
    EXPECT_EQ(run_tops[3] - run_tops[2], 20u);
    EXPECT_EQ(run_tops[4] - run_tops[3], 20u);
    // Bullet row (15 points), item spacing, its 2-point gap and the heading's own 2 points.
    EXPECT_NEAR(double(run_tops[5]) - double(run_tops[4]), 23.0, 1.0);
    // Heading (15 points), item spacing and its 4-point gap.
    EXPECT_NEAR(double(run_tops[6]) - double(run_tops[5]), 23.0, 1.0);
  }
  close_with_escape();
}

INSTANTIATE_TEST_SUITE_P(Capture, StrokesAtDisplayScale, ::testing::Values(96, 144, 192),
                         [](const auto& dpi) { return "Dpi" + std::to_string(dpi.param); });

// A refusal whose text has underscores: the Live Status detail, a scroll area that fits the
// text, shows every pixel row of it, as the error box over the screenshot does with the
// same text in the same font.
TEST_F(Capture, TheLiveStatusDetailShowsEveryRowOfItsText) {
  server_.inject_fault({.path = "/api/v1/agent/analyses",
                        .method = "POST",
                        .status = 403,
                        .body = R"({"error": "device_token_revoked"})"});
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_NO_FATAL_FAILURE(open_window());
  type_prompt("Why is the upload refused?");
  choose_full_screen();
  key("ctrl+Return");
  // The refusal shows in an error box over the screenshot.
  using Colour = Pixels::Colour;
  constexpr Colour kErrorFill{43, 17, 22};
  RgbaImage image;
  const auto shows_error = [&] {
    image = pixels(window_);
    const Pixels p(image);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        if (p.at(x, y) == kErrorFill) return true;
      }
    }
    return false;
  };
  // The window reports the frame that shows the refusal; its pixels are read after it.
  ASSERT_TRUE(shown("submission failure taken\n")) << log();
  ASSERT_TRUE(shows_error()) << log();
  screenshot("capture_window_underscores", window_);
  ASSERT_GT(image.width, 600u) << "no pixels of the window";
  const Pixels p(image);
  const auto ink = [](Colour c, Colour ground) {
    return std::abs(c[0] - ground[0]) + std::abs(c[1] - ground[1]) + std::abs(c[2] - ground[2]) >
           60;
  };
  // The rows of ink inside a rectangle of one ground colour.
  const auto ink_rows = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                            Colour ground) {
    std::vector<std::uint32_t> rows;
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        if (ink(p.at(x, y), ground)) {
          rows.push_back(y);
          break;
        }
      }
    }
    return rows;
  };

  // The error box over the screenshot, above the panel's top line: its fill from its
  // top-left corner, found along its top row and its left column, which the text keeps
  // clear of, and the ink within.
  std::uint32_t panel_top = 0;
  while (panel_top < image.height && p.at(3, panel_top) != (Colour{62, 62, 62})) ++panel_top;
  std::uint32_t bx0 = 0, by0 = 0;
  bool found = false;
  for (std::uint32_t y = 0; y < panel_top && !found; ++y) {
    for (std::uint32_t x = 0; x < 200 && !found; ++x) {
      if (p.at(x, y) == kErrorFill) bx0 = x, by0 = y, found = true;
    }
  }
  ASSERT_TRUE(found) << "no error box";
  // The fill's first row starts past the rounded corner: walked from there, the top
  // margin's row and the left margin's column end before the other corners' arcs.
  std::uint32_t bx1 = bx0 + 1;
  while (bx1 < image.width && p.at(bx1, by0 + 1) == kErrorFill) ++bx1;
  std::uint32_t by1 = by0 + 1;
  while (by1 < panel_top && p.at(bx0 + 1, by1) == kErrorFill) ++by1;
  const auto box_rows = ink_rows(bx0 + 4, bx1 - 4, by0 + 1, by1, kErrorFill);
  ASSERT_FALSE(box_rows.empty());

  // The live status card and its detail, between the row's two separators.
  constexpr Colour kCardEdge{24, 34, 44};
  constexpr Colour kStatusFill{7, 11, 16};
  constexpr Colour kSeparator{62, 62, 62};
  std::uint32_t bottom = image.height - 1;
  while (bottom > 0 && p.at(40, bottom) != kCardEdge) --bottom;
  std::uint32_t top = bottom - 1;
  while (top > 0 && p.at(40, top) != kCardEdge) --top;
  const std::uint32_t middle = (top + bottom) / 2;
  std::vector<std::uint32_t> separators;
  for (std::uint32_t x = 40; x < image.width; ++x) {
    if (p.at(x, middle) == kSeparator) separators.push_back(x);
  }
  ASSERT_EQ(separators.size(), 2u) << "chip | detail | events";
  const auto detail_rows =
      ink_rows(separators[0] + 2, separators[1] - 1, top + 2, bottom - 1, kStatusFill);
  ASSERT_FALSE(detail_rows.empty());
  EXPECT_EQ(detail_rows.back() - detail_rows.front(), box_rows.back() - box_rows.front())
      << "detail rows " << ::testing::PrintToString(detail_rows) << ", error box rows "
      << ::testing::PrintToString(box_rows);
  close_with_escape();
}

// A server that answers the upload with a whole HTML error page: the Live Status card keeps
// to a few rows (the rest scrolls inside it) and the error painted over the screenshot wraps
// inside the pane, so the screenshot and every control stay where they were.
TEST_F(Capture, AnHtmlErrorPageStaysInsideItsCardAndThePane) {
  std::string page = "<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head>";
  while (page.size() < 40000)
    page += "<p>The upstream service failed while handling the upload.</p>\n";
  page += "</html>";
  server_.inject_fault({.path = "/api/v1/agent/analyses",
                        .method = "POST",
                        .status = 500,
                        .body = page,
                        .content_type = "text/html"});
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_NO_FATAL_FAILURE(open_window());
  type_prompt("Why does the upload fail?");
  choose_full_screen();
  key("ctrl+Return");
  ASSERT_TRUE(while_running(*desktop_, [&] {
    return std::ranges::any_of(server_.requests(), [](const auto& r) {
      return r.method == "POST" && r.path == "/api/v1/agent/analyses";
    });
  })) << log();
  const auto is = [](const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                     std::array<int, 3> c) {
    const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
    return p[0] == c[0] && p[1] == c[1] && p[2] == c[2];
  };
  // The bottom panel keeps its height: its top line lies where an idle window has it, give
  // or take the rows the detail may take. The error box's fill lies inside the pane, clear of
  // its right edge; a busy machine takes a while to draw it.
  RgbaImage image;
  std::uint32_t panel_top = 0;
  std::uint32_t rightmost = 0;
  int error_pixels = 0;
  while_running(*desktop_, [&] {
    image = pixels(window_);
    if (image.width == 0) return false;
    panel_top = 0;
    while (panel_top < image.height && !is(image, 3, panel_top, {62, 62, 62})) ++panel_top;
    rightmost = 0;
    error_pixels = 0;
    for (std::uint32_t y = 0; y < panel_top; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        if (!is(image, x, y, {43, 17, 22})) continue;
        ++error_pixels;
        rightmost = std::max(rightmost, x);
      }
    }
    return error_pixels > 0;
  });
  screenshot("capture_window_html_error", window_);
  ASSERT_GT(image.width, 0u);
  EXPECT_GT(panel_top, image.height - std::uint32_t(kControlPanelHeight) - 120) << panel_top;
  EXPECT_GT(error_pixels, 0) << "the error is painted over the pane";
  EXPECT_LT(rightmost, image.width - 16) << "the error wraps inside the pane";
  close_with_escape();
}

TEST_F(Capture, DraggedRegionUploadsTheMappedCrop) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_NO_FATAL_FAILURE(open_window());
  const float centre_x = static_cast<float>(geometry_.width) / 2;
  const float centre_y = static_cast<float>(geometry_.height - kControlPanelHeight) / 2;
  const Point from{centre_x - 120, centre_y - 70};
  const Point to{centre_x + 90, centre_y + 50};
  // The window reports the crop and the rectangle the screenshot was laid out in.
  const auto submitted = submit_region(from, to);
  ASSERT_TRUE(submitted) << log();
  const Rect image_rect = submitted->image_rect;
  const RgbaImage image = uploaded_image(server_.analyses()[0]);
  EXPECT_EQ(std::to_string(image.width), submitted->width);
  EXPECT_EQ(std::to_string(image.height), submitted->height);
  const auto crop = map_selection_to_pixels(image_rect, {{from.x, from.y}, {to.x, to.y}},
                                            kScreenWidth, kScreenHeight);
  ASSERT_TRUE(crop);
  EXPECT_EQ(image.width, crop->width);
  EXPECT_EQ(image.height, crop->height);
  EXPECT_EQ(std::to_string(crop->x), submitted->x);
  EXPECT_EQ(std::to_string(crop->y), submitted->y);
  EXPECT_EQ(pixels_off_pattern(image, int(crop->x), int(crop->y)), 0);
  screenshot("capture_window_region");
  close_with_escape();
}

// A region dragged on a display of scale 1.5 or 2 uploads the pixels that the selection in
// points maps to: the pointer moves in pixels, the layout is in points, and the screenshot
// is in the desktop's physical pixels. The desktop is large enough for the window at twice
// its size in points (Wine keeps a window inside its desktop).
class AtDisplayScale : public Capture, public ::testing::WithParamInterface<int> {
 protected:
  AtDisplayScale() : Capture({"-screen", "0", "3840x2160x24"}) {}
};

TEST_P(AtDisplayScale, DraggedRegionUploadsTheMappedCrop) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_NO_FATAL_FAILURE(set_display_dpi(GetParam()));
  scale_ = float(GetParam()) / 96.0f;
  ASSERT_NO_FATAL_FAILURE(open_window());
  // The window opens at its 1600 x 960 points, the frame Wine draws aside.
  EXPECT_NEAR(geometry_.width, 1600 * scale_, 8);
  // Whole pixels around the middle of the screenshot pane, above the control panel.
  const float centre_x = std::round(float(geometry_.width) / 2);
  const float centre_y = std::round((float(geometry_.height) - kControlPanelHeight * scale_) / 2);
  const Point from{centre_x - 120 * scale_, centre_y - 70 * scale_};
  const Point to{centre_x + 90 * scale_, centre_y + 50 * scale_};
  const auto submitted = submit_region(from, to);
  screenshot("capture_window_region_dpi" + std::to_string(GetParam()));
  ASSERT_TRUE(submitted) << log();
  const auto crop = map_selection_to_pixels(
      submitted->image_rect, {{from.x / scale_, from.y / scale_}, {to.x / scale_, to.y / scale_}},
      3840, 2160);
  ASSERT_TRUE(crop);
  const RgbaImage image = uploaded_image(server_.analyses()[0]);
  EXPECT_EQ(image.width, crop->width);
  EXPECT_EQ(image.height, crop->height);
  EXPECT_EQ(std::to_string(crop->x), submitted->x);
  EXPECT_EQ(std::to_string(crop->y), submitted->y);
  EXPECT_EQ(pixels_off_pattern(image, int(crop->x), int(crop->y)), 0);
  close_with_escape();
}

INSTANTIATE_TEST_SUITE_P(ScaledCapture, AtDisplayScale, ::testing::Values(144, 192),
                         [](const auto& dpi) { return "Dpi" + std::to_string(dpi.param); });

// Keys tapped faster than frames are drawn all count: a select-all, delete and paste
// replaces the prompt, and ten BackSpaces 12 ms apart delete ten characters.
TEST_F(Capture, QuickKeyTapsAreAllTaken) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  const auto clip = temp_.path() / "clipboard.txt";
  write_text(clip, "Why is the printer offline?");
  ProcessOptions clip_options = display_options();
  clip_options.output_file = temp_.path() / "xclip.log";
  ChildProcess clipboard_owner(
      std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", path_text(clip)},
      clip_options);
  // On a busy machine xclip can take longer to own the clipboard than the window takes to
  // open, and a paste before that finds no owner and pastes nothing.
  ASSERT_TRUE(eventually([&] {
    return display_.run({"xclip", "-selection", "clipboard", "-o"}).out ==
           "Why is the printer offline?";
  }));
  ASSERT_NO_FATAL_FAILURE(open_window());
  type_prompt("This text is replaced by the paste");
  display_.run({"xdotool", "key", "--delay", "12", "ctrl+a", "BackSpace", "ctrl+v"});
  display_.run({"xdotool", "type", "--delay", "12", " 0123456789"});
  std::vector<std::string> backspaces{"xdotool", "key", "--delay", "12"};
  backspaces.insert(backspaces.end(), 10, "BackSpace");
  display_.run(backspaces);
  choose_full_screen();
  key("ctrl+Return");
  ASSERT_TRUE(while_running(*desktop_, [&] { return !server_.analyses().empty(); })) << log();
  EXPECT_EQ(server_.analyses()[0].parts[0].content, "Why is the printer offline?") << log();
  close_with_escape();
}

// The keyboard reaches the controls in reading order: Shift+Tab from the prompt goes back to
// "Full Screen", which Space chooses; Tab then goes through the prompt, "Refresh Screenshot"
// and "Clear Selection" to "Submit To Movarin", which Space presses.
TEST_F(Capture, TheKeyboardReachesTheControlsInReadingOrder) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_NO_FATAL_FAILURE(open_window());
  type_prompt("Which window is in front?");
  for (const char* keys : {"shift+Tab", "space", "Tab", "Tab", "Tab", "Tab", "space"}) key(keys);
  expect_full_screen_upload("Which window is in front?");
  close_with_escape();
}

// The floating Recent Sessions window is in the keyboard's order too: Tab goes from the
// prompt to "Recent Sessions", Space opens the window with the focus on its first button,
// "Reuse Prompt", which Space presses; from its last button Tab goes on to the panel's first
// control, "Selected Region", and on to "Full Screen", which Space chooses. Ctrl+Enter sends
// the reused prompt.
TEST_F(Capture, TheKeyboardGoesThroughTheRecentSessionsWindowAndBack) {
  const auto history = program_data() / "Movarin" / "agent" / "history.json";
  std::filesystem::create_directories(history.parent_path());
  write_text(
      history,
      R"({"sessions": [{"analysisId": "ana_1", "createdAtEpochMs": 0, )"
      R"("prompt": "Why is the disk full again?", "answerPreview": "Old logs.", )"
      R"("answerBody": "Old logs.", "status": "Completed", "captureMode": "Full screen"}]})");
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_NO_FATAL_FAILURE(open_window());
  click_panel(kPromptX, kPromptFromBottom);
  // Refresh Screenshot, Clear Selection, Cancel (Submit and Copy Latest Answer are disabled).
  for (const char* keys : {"Tab", "Tab", "Tab", "Tab", "space"}) key(keys);
  key("space");                                                       // Reuse Prompt
  for (const char* keys : {"Tab", "Tab", "Tab", "space"}) key(keys);  // Copy Answer, and on
  screenshot("capture_window_keyboard_sessions", window_);
  key("ctrl+Return");
  expect_full_screen_upload("Why is the disk full again?");
  close_with_escape();
}

// A folder in the history's place is left as it is; Recent Sessions says why it shows no
// sessions.
TEST_F(Capture, RecentSessionsSaysWhyTheHistoryCannotBeRead) {
  const auto history = program_data() / "Movarin" / "agent" / "history.json";
  std::filesystem::create_directories(history / "inside");
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_NO_FATAL_FAILURE(open_window());
  // The path and the system's words are the target's own.
  ASSERT_TRUE(shown(
      "recent sessions unreadable: Movarin could not read the local history: Unable to read "))
      << log();
  click_panel(kPromptX, kPromptFromBottom);
  for (const char* keys : {"Tab", "Tab", "Tab", "Tab", "space"}) key(keys);  // Recent Sessions
  screenshot("capture_window_unreadable_history", window_);
  close_with_escape();
  EXPECT_TRUE(std::filesystem::is_directory(history / "inside"));
}

// Ctrl+Enter submits and the prompt box keeps the keys: a question refused as too short is
// finished where the caret stands and sent with Ctrl+Enter again.
TEST_F(Capture, CtrlEnterSubmitsAndThePromptKeepsTheKeys) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_NO_FATAL_FAILURE(open_window());
  choose_full_screen();
  type_prompt("Why is");
  key("ctrl+Return");
  ASSERT_TRUE(while_running(*desktop_, [&] {
    return log_has(
        "capture not submitted: Please enter a troubleshooting question of at least 8 "
        "characters.");
  })) << log();
  display_.run({"xdotool", "type", "--delay", "15", " the screen dark?"});
  key("ctrl+Return");
  expect_full_screen_upload("Why is the screen dark?");
  close_with_escape();
}

TEST_F(Capture, RefusedSubmissionsSendNothing) {
  devserver::RuntimeSettings runtime;
  runtime.max_screenshot_bytes = 1000;
  server_.set_runtime(runtime);
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);  // takes up the 1000-byte limit

  ASSERT_NO_FATAL_FAILURE(open_window());
  type_prompt("1234567");
  choose_full_screen();
  key("ctrl+Return");
  EXPECT_TRUE(while_running(*desktop_, [&] {
    return log_has(
        "capture not submitted: Please enter a troubleshooting question of at least 8 "
        "characters.");
  })) << log();

  type_prompt("What is this window for?");
  choose_region();
  key("ctrl+Return");
  EXPECT_TRUE(while_running(*desktop_, [&] {
    return log_has(
        "capture not submitted: Draw over the screenshot to choose a region, or switch the "
        "capture mode to Full Screen.");
  })) << log();

  choose_full_screen();
  key("ctrl+Return");
  const std::regex too_large(
      R"(capture not submitted: The cropped PNG is \d+ bytes, above the current backend limit of 1000 bytes\.)");
  EXPECT_TRUE(while_running(*desktop_, [&] { return std::regex_search(log(), too_large); }))
      << log();
  screenshot("capture_window_refused");

  EXPECT_TRUE(server_.analyses().empty());
  close_with_escape();
}

// Texts in every script, with the host's Chinese, Japanese and Korean font among the
// system's fonts: the typed prompt and the answer here, then the device name and the
// recorded session in the launcher. The windows log each character that no font has.
TEST_F(Capture, EveryScriptIsDrawn) {
  const std::string device = "Zażółć Łódź 東京";
  const std::string prompt = "Zażółć gęślą jaźń — Съешь ещё? Γειά σου. 为什么？";
  server_.set_analysis_script(
      {{"COMPLETED",
        "Příliš žluťoučký kůň úpěl ďábelské ódy.",
        "## 中文答案：磁盘已满\n\n- 日本語のテキスト、カタカナ\n- 한국어 문장입니다\n"
        "- العربية\n- Ελληνικά, русский\n\nPrice 5 € → ✅ ☕",
        {}}});
  ASSERT_NO_FATAL_FAILURE(enrol(server_, device));
  ASSERT_NO_FATAL_FAILURE(open_window());
  paste_prompt(prompt);
  choose_full_screen();
  key("ctrl+Return");
  ASSERT_TRUE(shown(kAnswerRecorded)) << log();
  screenshot("capture_window_scripts");
  ASSERT_EQ(server_.analyses().size(), 1u);
  EXPECT_EQ(server_.analyses()[0].parts[0].content, prompt);
  EXPECT_TRUE(log_has("Glyphs from the system font")) << log();
  EXPECT_FALSE(log_has("No font has a glyph for")) << log();
  close_with_escape();

  const std::string window = open_launcher();
  ASSERT_FALSE(window.empty());
  scroll_to_sessions(window);
  WindowMachine::screenshot("launcher_scripts", window);
  EXPECT_NE(launcher_log().find("Glyphs from the system font"), std::string::npos)
      << launcher_log();
  EXPECT_EQ(launcher_log().find("No font has a glyph for"), std::string::npos) << launcher_log();
  close_launcher(window);
}

// Lines of text inside a rectangle of a window's pixels on a background of one colour, found
// by the rows that hold ink (a pixel far from the background); rows apart by fewer than
// three blank rows belong to one line (an Arabic letter's dots stand a little apart).
struct InkLine {
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;  // the last row
};
struct InkArea {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom excluded
};
using Colour = std::array<int, 3>;
Colour colour_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2]};
}
std::vector<InkLine> ink_lines(const RgbaImage& image, const InkArea& area, Colour background) {
  std::vector<InkLine> lines;
  for (std::uint32_t y = area.top; y < std::min(area.bottom, image.height); ++y) {
    bool ink = false;
    for (std::uint32_t x = area.left; x < std::min(area.right, image.width) && !ink; ++x) {
      const Colour c = colour_at(image, x, y);
      ink = std::abs(c[0] - background[0]) + std::abs(c[1] - background[1]) +
                std::abs(c[2] - background[2]) >
            150;
    }
    if (!ink) continue;
    if (!lines.empty() && y - lines.back().bottom <= 3) {
      lines.back().bottom = y;
    } else {
      lines.push_back({y, y});
    }
  }
  return lines;
}
// The rectangle of one colour around (x, y): as far as that colour reaches along the row and
// the column through the point.
InkArea filled_area(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const Colour fill = colour_at(image, x, y);
  InkArea area{x, y, x + 1, y + 1};
  while (area.left > 0 && colour_at(image, area.left - 1, y) == fill) --area.left;
  while (area.right < image.width && colour_at(image, area.right, y) == fill) ++area.right;
  while (area.top > 0 && colour_at(image, x, area.top - 1) == fill) --area.top;
  while (area.bottom < image.height && colour_at(image, x, area.bottom) == fill) ++area.bottom;
  return area;
}
std::string print_lines(const std::vector<InkLine>& lines) {
  std::string out;
  for (const InkLine& line : lines) {
    out += std::to_string(line.top) + "-" + std::to_string(line.bottom) + " ";
  }
  return out;
}
// Whether two lines of the area are drawn pixel for pixel alike, with the blank rows just
// around them.
bool drawn_alike(const RgbaImage& image, const InkArea& area, InkLine first, InkLine second) {
  if (first.top < 3 || second.top < first.bottom + 4 ||
      second.bottom - second.top != first.bottom - first.top) {
    return false;
  }
  const std::uint32_t offset = second.top - first.top;
  const std::uint32_t end = std::min({first.bottom + 3, second.top - 1, image.height - offset});
  for (std::uint32_t y = first.top - 3; y < end; ++y) {
    for (std::uint32_t x = area.left; x < std::min(area.right, image.width); ++x) {
      if (colour_at(image, x, y) != colour_at(image, x, y + offset)) return false;
    }
  }
  return true;
}

// The first and last columns of a line's ink inside the area.
std::pair<std::uint32_t, std::uint32_t> ink_columns(const RgbaImage& image, const InkArea& area,
                                                    InkLine line, Colour background) {
  std::pair<std::uint32_t, std::uint32_t> columns{area.right, area.left};
  for (std::uint32_t y = line.top; y <= line.bottom; ++y) {
    for (std::uint32_t x = area.left; x < std::min(area.right, image.width); ++x) {
      const Colour c = colour_at(image, x, y);
      if (std::abs(c[0] - background[0]) + std::abs(c[1] - background[1]) +
              std::abs(c[2] - background[2]) >
          150) {
        columns.first = std::min(columns.first, x);
        columns.second = std::max(columns.second, x);
      }
    }
  }
  return columns;
}

// Arabic and Hebrew read right to left, Arabic letters joined, among digits and Latin
// words, in an answer, the device name and a recorded session, their paragraphs standing at
// the right. Each text is followed by its reference: the glyphs it should show (the joined
// forms, in the order they stand on screen) held left to right by an override, in a
// paragraph of the text's direction (a right-to-left mark before it), which the same font
// then draws alike pixel for pixel.
TEST_F(Capture, RightToLeftTextIsJoinedAndOrdered) {
  const auto with_reference = [](const std::string& text, const std::string& shown,
                                 const std::string& between) {
    const bool rtl = gui::paragraph_direction(text) == gui::TextDirection::RightToLeft;
    return text + between + (rtl ? "\u200F" : "") + "\u202D" + shown + "\u202C";
  };
  // "office 123 Windows", "hello world", "open office now", as in the unit table.
  const std::string answer_pairs[][2] = {
      {"\u0645\u0643\u062A\u0628 123 Windows", "Windows 123 \uFE90\uFE98\uFEDC\uFEE3"},
      {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",
       "\u05DD\u05DC\u05D5\u05E2 \u05DD\u05D5\u05DC\u05E9"},
      {"Open \u0645\u0643\u062A\u0628 now", "Open \uFE90\uFE98\uFEDC\uFEE3 now"},
  };
  std::string answer =
      "## \u062A\u0642\u0631\u064A\u0631 (\u05D3\u05D5\u05D7) 2026\n"
      "\u0627\u0644\u0642\u0631\u0635 C: \u0645\u0645\u062A\u0644\u0626 \u0628\u0646\u0633\u0628"
      "\u0629 97%\u060C \u0627\u062D\u0630\u0641 \u0627\u0644\u0645\u0644\u0641\u0627\u062A "
      "\u0627\u0644\u0645\u0624\u0642\u062A\u0629 \u0645\u0646 \u0645\u062C\u0644\u062F Temp "
      "\u062B\u0645 \u0623\u0639\u062F \u062A\u0634\u063A\u064A\u0644 Windows Update "
      "\u0648\u0627\u0646\u062A\u0638\u0631 \u062F\u0642\u064A\u0642\u062A\u064A\u0646 "
      "\u062D\u062A\u0649 \u064A\u0646\u062A\u0647\u064A \u0627\u0644\u062A\u062D\u062F\u064A"
      "\u062B.\n"
      "- \u05D4\u05D3\u05D9\u05E1\u05E7 \u05DE\u05DC\u05D0: \u05DE\u05D7\u05E7\u05D5 "
      "\u05E7\u05D1\u05E6\u05D9\u05DD \u05D6\u05DE\u05E0\u05D9\u05D9\u05DD \u05DE\u05EA"
      "\u05D9\u05E7\u05D9\u05D9\u05EA Temp \u05D5\u05D4\u05E4\u05E2\u05D9\u05DC\u05D5 "
      "\u05DE\u05D7\u05D3\u05E9 \u05D0\u05EA \u05D4\u05DE\u05D7\u05E9\u05D1 (3 "
      "\u05D3\u05E7\u05D5\u05EA).\n"
      "- \u4E2D\u6587 \u65E5\u672C\u8A9E \uD55C\uAD6D\uC5B4\n";
  for (const auto& [text, shown] : answer_pairs) answer += with_reference(text, shown, "\n") + "\n";
  server_.set_analysis_script({{"COMPLETED", {}, answer, {}}});
  // "computer 7 Front": the device name, with its reference a blank line below.
  ASSERT_NO_FATAL_FAILURE(
      enrol(server_, with_reference("\u05DE\u05D7\u05E9\u05D1 7 Front",
                                    "Front 7 \u05D1\u05E9\u05D7\u05DE", "\n\n")));
  ASSERT_NO_FATAL_FAILURE(open_window());
  // "why is Windows 11 slow?"
  const std::string prompt =
      "\u0644\u0645\u0627\u0630\u0627 Windows 11 \u0628\u0637\u064A\u0621\u061F";
  paste_prompt(prompt);
  screenshot("capture_window_rtl_prompt_editing", window_);
  choose_full_screen();  // the prompt box is left, and shows the prompt in visual order
  std::this_thread::sleep_for(500ms);
  screenshot("capture_window_rtl_prompt", window_);
  key("ctrl+Return");
  ASSERT_TRUE(shown(kAnswerRecorded)) << log();
  const auto history_file = program_data() / "Movarin" / "agent" / "history.json";
  screenshot("capture_window_rtl", window_);
  ASSERT_EQ(server_.analyses().size(), 1u);
  EXPECT_EQ(server_.analyses()[0].parts[0].content, prompt);
  EXPECT_FALSE(log_has("No font has a glyph for")) << log();
  {
    // The answer ends with the three texts and their references, in the answer's colour on
    // the assistant's bubble; the conversation shows its end.
    const RgbaImage image = pixels(window_);
    ASSERT_GT(image.width, 600u) << "no pixels of the window";
    // The assistant's bubble: its fill reaches the left margin, beside the text.
    constexpr Colour kBubble{14, 31, 39};
    std::uint32_t y = image.height / 2;
    while (y + 1 < image.height && colour_at(image, 40, y) != kBubble) ++y;
    InkArea bubble = filled_area(image, 40, y);
    bubble.left += 4;
    const std::vector<InkLine> lines = ink_lines(image, bubble, kBubble);
    ASSERT_GE(lines.size(), 6u) << print_lines(lines);
    for (std::size_t i = lines.size() - 6; i < lines.size(); i += 2) {
      EXPECT_TRUE(drawn_alike(image, bubble, lines[i], lines[i + 1]))
          << answer_pairs[(i - (lines.size() - 6)) / 2][0] << ": " << print_lines(lines);
    }
    // The bubble's text lies 14 points inside its edge, 13 inside its fill (measured along a
    // blank row under the line, clear of the rounded corners): the Arabic and Hebrew
    // paragraphs end there at the right, the Latin one starts there at the left.
    for (std::size_t pair = 0; pair < 3; ++pair) {
      SCOPED_TRACE(answer_pairs[pair][0]);
      const InkLine line = lines[lines.size() - 6 + 2 * pair];
      const InkArea fill = filled_area(image, 40, line.bottom + 2);
      const auto [first, last] = ink_columns(image, fill, line, kBubble);
      if (pair < 2) {
        EXPECT_GE(fill.right - 1 - last, 13u);
        EXPECT_LE(fill.right - 1 - last, 17u);
      } else {
        EXPECT_GE(first - fill.left, 13u);
        EXPECT_LE(first - fill.left, 15u);
      }
    }
  }
  close_with_escape();

  // A recorded session whose prompt is an Arabic text with its digits, and its reference
  // two lines below: "peace office 2".
  {
    std::ofstream file(history_file, std::ios::binary | std::ios::trunc);
    const std::string session_prompt =
        with_reference("\u0633\u0644\u0627\u0645 \u0645\u0643\u062A\u0628 2",
                       "2 \uFE90\uFE98\uFEDC\uFEE3 \uFEE1\uFEFC\uFEB3", "\\n\\n");
    file
        << R"({"sessions": [{"analysisId": "rtl", "createdAtEpochMs": 0, "prompt": ")"
        << session_prompt
        << R"(", "answerPreview": "\u05E9\u05DC\u05D5\u05DD \u4E2D\u6587 \u65E5\u672C\u8A9E \uD55C\uAD6D\uC5B4", )"
        << R"("answerBody": "", )"
        << R"("status": "Completed", "captureMode": "Full screen"}]})";
  }
  const std::string window = open_launcher();
  ASSERT_FALSE(window.empty());
  WindowMachine::screenshot("launcher_rtl_device", window);
  {
    // The device card is the second card down the left column: its first lines are its
    // title, the device name and the reference.
    const RgbaImage image = pixels(window);
    ASSERT_GT(image.width, 600u) << "no pixels of the window";
    constexpr Colour kCardFill{9, 13, 18};
    std::uint32_t y = 0;
    InkArea card;
    for (int found = 0; found < 2 && y < image.height; ++y) {
      if (colour_at(image, 36, y) != kCardFill) continue;
      card = filled_area(image, 36, y);
      y = card.bottom;
      ++found;
    }
    card.left += 6;
    const std::vector<InkLine> lines = ink_lines(image, card, kCardFill);
    ASSERT_GE(lines.size(), 3u) << print_lines(lines);
    EXPECT_TRUE(drawn_alike(image, card, lines[1], lines[2])) << print_lines(lines);
  }
  scroll_to_sessions(window);
  WindowMachine::screenshot("launcher_rtl_sessions", window);
  {
    const RgbaImage image = pixels(window);
    ASSERT_GT(image.width, 600u) << "no pixels of the window";
    // The session's card: its status line, the prompt's two lines, the preview.
    constexpr Colour kSessionFill{7, 10, 14};
    const std::uint32_t x = image.width * 3 / 4;
    std::uint32_t y = 0;
    while (y + 1 < image.height && colour_at(image, x, y) != kSessionFill) ++y;
    InkArea card = filled_area(image, x, y);
    const std::vector<InkLine> lines = ink_lines(image, card, kSessionFill);
    ASSERT_EQ(lines.size(), 4u) << print_lines(lines);
    EXPECT_TRUE(drawn_alike(image, card, lines[1], lines[2])) << print_lines(lines);
  }
  EXPECT_EQ(launcher_log().find("No font has a glyph for"), std::string::npos) << launcher_log();
  close_launcher(window);
}

// While the prompt box takes the keys, an Arabic question with a Latin word and digits is
// drawn as when it does not, pixel for pixel, but for the caret: round(scale) columns at the
// question's left end, where a click left of it puts the caret (after its last letter).
class PromptAtDisplayScale : public Capture, public ::testing::WithParamInterface<int> {
 protected:
  PromptAtDisplayScale()
      : Capture(GetParam() == 96 ? std::vector<std::string>{}
                                 : std::vector<std::string>{"-screen", "0", "3840x2160x24"}) {}

  // Waits for a frame after the last time the log said `what`.
  inline static const std::regex kFrameShown{R"( frame \d+ shown\n)"};
  bool shown_after_last(const std::string& what) {
    return while_running(*desktop_, [&] {
      const std::string text = log();
      const std::size_t at = text.rfind(what);
      return at != std::string::npos &&
             std::regex_search(text.begin() + std::ptrdiff_t(at), text.end(), kFrameShown);
    });
  }
};

TEST_P(PromptAtDisplayScale, IsDrawnAsWhenItIsNotBeingEdited) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_NO_FATAL_FAILURE(set_display_dpi(GetParam()));
  scale_ = float(GetParam()) / 96.0f;
  ASSERT_NO_FATAL_FAILURE(open_window());
  // "why is Windows 11 slow?"
  paste_prompt("\u0644\u0645\u0627\u0630\u0627 Windows 11 \u0628\u0637\u064A\u0621\u061F");
  ASSERT_TRUE(shown_after_last("text field takes the keys")) << log();
  const std::string dpi = std::to_string(GetParam());
  screenshot("capture_window_rtl_prompt_editing_dpi" + dpi, window_);
  choose_full_screen();
  ASSERT_TRUE(shown_after_last("text field leaves the keys")) << log();
  const RgbaImage resting = pixels(window_);
  ASSERT_GT(resting.width, 600u) << "no pixels of the window";
  // The box's inside: the fill up and down from a point left of the text, then along its top
  // row, which no letter reaches.
  const auto x = std::uint32_t(std::lround(float(kPromptX) * scale_));
  const auto y = std::uint32_t(geometry_.height - int(std::lround(kPromptFromBottom * scale_)));
  const Colour fill = colour_at(resting, x, y);
  const InkArea column = filled_area(resting, x, y);
  InkArea box = filled_area(resting, x, column.top);
  box.top = column.top;
  box.bottom = column.bottom;
  ASSERT_GT(box.bottom - box.top, std::uint32_t(10 * scale_));
  // The question's ink, left to right.
  std::uint32_t ink_left = box.right;
  std::uint32_t ink_right = box.left;
  for (std::uint32_t row = box.top; row < box.bottom; ++row) {
    for (std::uint32_t col = box.left; col < box.right; ++col) {
      if (colour_at(resting, col, row) == fill) continue;
      ink_left = std::min(ink_left, col);
      ink_right = std::max(ink_right, col + 1);
    }
  }
  ASSERT_LT(ink_left, ink_right) << "no text in the prompt box";

  click_panel(kPromptX, kPromptFromBottom);
  ASSERT_TRUE(shown_after_last("text field takes the keys")) << log();
  // The caret blinks: the box is read until it shows.
  std::vector<std::uint32_t> changed;  // columns
  RgbaImage editing;
  ASSERT_TRUE(eventually(
      [&] {
        editing = pixels(window_);
        if (editing.width != resting.width || editing.height != resting.height) return false;
        changed.clear();
        for (std::uint32_t col = box.left; col < box.right; ++col) {
          for (std::uint32_t row = box.top; row < box.bottom; ++row) {
            if (colour_at(editing, col, row) != colour_at(resting, col, row)) {
              changed.push_back(col);
              break;
            }
          }
        }
        return !changed.empty();
      },
      30s))
      << "the caret never showed";
  screenshot("capture_window_rtl_prompt_caret_dpi" + dpi, window_);
  const auto caret_width = std::uint32_t(std::lround(scale_));
  ASSERT_EQ(changed.size(), caret_width)
      << "columns " << changed.front() << " to " << changed.back() << " differ";
  EXPECT_EQ(changed.back() - changed.front() + 1, caret_width);
  // At the left end of the question: beside its first column of ink, not inside the text.
  EXPECT_LE(changed.back(), ink_left + caret_width) << "ink " << ink_left << " to " << ink_right;
  EXPECT_GE(changed.front() + 3 * caret_width, ink_left) << "ink " << ink_left;
  // Nothing outside the box changed but what the focus moved: the rows of the box are alike
  // left and right of it too.
  for (std::uint32_t row = box.top; row < box.bottom; ++row) {
    for (std::uint32_t col = 0; col < resting.width; ++col) {
      if (col >= box.left && col < box.right) continue;
      ASSERT_EQ(colour_at(editing, col, row), colour_at(resting, col, row))
          << "at " << col << ", " << row;
    }
  }
  close_with_escape();
}

INSTANTIATE_TEST_SUITE_P(ScaledPrompt, PromptAtDisplayScale, ::testing::Values(96, 144, 192),
                         [](const auto& dpi) { return "Dpi" + std::to_string(dpi.param); });

TEST_F(Capture, NeedsAnEnrolmentAndADisplay) {
  ProcessResult result = agent({"desktop"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with(
      "Error: Agent is not registered. Run `register` first.\n\nCaused by:\n"))
      << result.err;

  if (target().windows()) return;  // Wine itself needs a display to start
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ProcessOptions options = agent_options();
  options.env["DISPLAY"] = std::nullopt;
  result = target().run("movarin-agent", {"desktop"}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "Error: Unable to enumerate displays for screen capture.\n\nCaused by:\n"
            "    Unable to open the X display: DISPLAY is not set.\n");
}

// A desktop wider than the renderer's largest texture (16384 pixels): the pane
// shows it from a smaller copy and a dragged region still uploads the desktop's own pixels.
class HugeDesktop : public Capture {
 protected:
  HugeDesktop() : Capture({"-screen", "0", "16500x1000x24"}) {}
};

TEST_F(HugeDesktop, IsShownAndARegionUploadsItsRealPixels) {
  if (target().windows()) GTEST_SKIP() << "the Wine desktop keeps its own size";
  devserver::RuntimeSettings runtime;
  runtime.max_screenshot_bytes = 512u << 20;
  server_.set_runtime(runtime);
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(open_window());

  // The pane is as wide as the window: the 16500 x 1000 image lies in a thin band across it,
  // drawn over the pane's plain fill.
  screenshot("capture_window_huge_desktop", window_);
  const RgbaImage shown = pixels(window_);
  ASSERT_GT(shown.width, 0u);
  std::vector<int> band_rows;
  for (std::uint32_t y = 0; y + 1 < shown.height / 2; ++y) {
    const std::uint8_t* p = &shown.pixels[(std::size_t(y) * shown.width + 300) * 4];
    const bool pane = p[0] == 7 && p[1] == 10 && p[2] == 9;
    const bool panel = p[0] == 6 && p[1] == 9 && p[2] == 13;
    if (!pane && !panel) band_rows.push_back(int(y));
  }
  ASSERT_FALSE(band_rows.empty()) << "no screenshot in the pane";
  const float band = float(band_rows.back() - band_rows.front() + 1);
  EXPECT_NEAR(band, (float(geometry_.width) - 16.0f) * 1000.0f / 16500.0f, 2.0f);
  const float centre_y = float(band_rows.front() + band_rows.back()) / 2;
  // Whole points, as the pointer moves.
  const Point from{300, std::round(centre_y - band * 0.3f)};
  const Point to{700, std::round(centre_y + band * 0.3f)};
  const auto submitted = submit_region(from, to);
  ASSERT_TRUE(submitted) << log();
  const Rect image_rect = submitted->image_rect;
  const auto crop =
      map_selection_to_pixels(image_rect, {{from.x, from.y}, {to.x, to.y}}, 16500, 1000);
  ASSERT_TRUE(crop);
  const RgbaImage image = uploaded_image(server_.analyses()[0]);
  EXPECT_EQ(image.width, crop->width);
  EXPECT_EQ(image.height, crop->height);
  EXPECT_GT(image.width, 2000u) << "a 400-point drag covers some 4000 pixels of the desktop";
  EXPECT_EQ(std::to_string(crop->x), submitted->x);
  EXPECT_EQ(std::to_string(crop->y), submitted->y);
  EXPECT_EQ(pixels_off_pattern(image, int(crop->x), int(crop->y)), 0);
  close_with_escape();
}

// Answers of any size: the window draws them, records them and still closes on Esc.
struct LongAnswer {
  const char* name;
  std::string (*make)();
};

void PrintTo(const LongAnswer& answer, std::ostream* out) {
  *out << answer.name;
}

class LongAnswers : public Capture, public ::testing::WithParamInterface<LongAnswer> {};

TEST_P(LongAnswers, AreDrawnRecordedAndTheWindowClosesOnEscape) {
  devserver::RuntimeSettings runtime;
  runtime.analysis_poll_interval_seconds = 2;
  server_.set_runtime(runtime);
  const std::string answer = GetParam().make();
  server_.set_analysis_script({{"COMPLETED", {}, answer, {}}});
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(ask_about_full_screen("What does this long answer say?", answer.size()));
  const auto history_file = program_data() / "Movarin" / "agent" / "history.json";
  screenshot(std::string("capture_window_") + GetParam().name, window_);
  auto history = json::decode<HistoryStore>(read_text(history_file));
  ASSERT_TRUE(history);
  ASSERT_EQ(history->sessions.size(), 1u);
  EXPECT_EQ(history->sessions[0].answer_body.size(), answer.size());
  EXPECT_EQ(history->sessions[0].answer_preview, answer.substr(0, answer.find('\n')));
  key("Escape");
  EXPECT_EQ(desktop_->wait(), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(Capture, LongAnswers,
                         ::testing::Values(LongAnswer{"one_line_50mb", one_line_50mb},
                                           LongAnswer{"short_lines_50mb", short_lines_50mb},
                                           LongAnswer{"markdown_100k_lines", markdown_100k_lines}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace movarin::testing
