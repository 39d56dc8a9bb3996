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
#include <gtest/gtest.h>
#include <regex>
#include <thread>

#include "core/json.h"
#include "core/png_encoder.h"
#include "desktop/capture_submission.h"
#include "e2e/window_fixture.h"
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
    open_window();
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
  enrol(server_);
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
  enrol(server_);
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);  // takes up the 1-second poll interval
  open_window();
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

// Reads the window's pixels after an answer: card outlines and separators are one pixel of
// exactly their colour, and the answer's lines stand at the pitch of their sizes and gaps.
TEST_F(Capture, StrokesAreExactPixelsAndAnswerLinesKeepTheirGaps) {
  devserver::RuntimeSettings runtime;
  runtime.analysis_poll_interval_seconds = 2;
  server_.set_runtime(runtime);
  server_.set_analysis_script({{"COMPLETED", {}, "HHHH\nHHHH\nHHHH\n- HHHH\n### HHHH\nHHHH", {}}});
  enrol(server_);
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(ask_about_full_screen("Why are these lines where they are?"));
  screenshot("capture_window_lines", window_);
  const RgbaImage image = pixels(window_);
  ASSERT_GT(image.width, 600u) << "no pixels of the window";
  using Colour = std::array<int, 3>;
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
    return Colour{p[0], p[1], p[2]};
  };
  constexpr Colour kPanel{6, 9, 13};
  constexpr Colour kSeparator{62, 62, 62};

  // The live status card, found by its outline along a column inside it.
  std::uint32_t status_bottom = image.height - 4;
  while (status_bottom > 0 && at(40, status_bottom) != (Colour{24, 34, 44})) --status_bottom;
  std::uint32_t status_top = status_bottom - 1;
  while (status_top > 0 && at(40, status_top) != (Colour{24, 34, 44})) --status_top;
  const std::uint32_t middle = (status_top + status_bottom) / 2;

  // Along its middle row: panel, the control card's outline and fill, the live status
  // card's outline and fill, each change one pixel wide and unblended.
  const std::uint32_t y = middle;
  std::uint32_t x = 0;
  while (x < 100 && at(x, y) == kPanel) ++x;
  EXPECT_EQ(at(x, y), (Colour{28, 39, 49})) << "control card edge at x " << x;
  EXPECT_EQ(at(x + 1, y), (Colour{9, 13, 18}));
  x += 1;
  while (x < 200 && at(x, y) == (Colour{9, 13, 18})) ++x;
  EXPECT_EQ(at(x, y), (Colour{24, 34, 44})) << "live status card edge at x " << x;
  EXPECT_EQ(at(x + 1, y), (Colour{7, 11, 16}));
  // The control card's bottom edge: two rows of the panel's margin, then one of outline.
  EXPECT_EQ(at(400, image.height - 1), kPanel);
  EXPECT_EQ(at(400, image.height - 3), (Colour{28, 39, 49}));
  EXPECT_EQ(at(400, image.height - 4), (Colour{9, 13, 18}));

  // The bottom panel's top line, left of the screenshot: one row of the separator colour.
  std::vector<std::uint32_t> line_rows;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    if (at(3, row) != kPanel) line_rows.push_back(row);
  }
  ASSERT_EQ(line_rows.size(), 1u);
  EXPECT_EQ(at(3, line_rows[0]), kSeparator);

  // The separators of the live status row: single columns of the separator colour.
  int separators = 0;
  for (std::uint32_t column = 40; column + 1 < image.width; ++column) {
    if (at(column, middle) != kSeparator) continue;
    ++separators;
    EXPECT_EQ(at(column - 1, middle), (Colour{7, 11, 16})) << column;
    EXPECT_EQ(at(column + 1, middle), (Colour{7, 11, 16})) << column;
  }
  EXPECT_EQ(separators, 2) << "chip | detail | 2 events";

  // The answer's rows of ink inside the assistant's bubble.
  constexpr Colour kBubble{14, 31, 39};
  std::vector<std::uint32_t> bubble_rows;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    if (at(40, row) == kBubble) bubble_rows.push_back(row);
  }
  ASSERT_FALSE(bubble_rows.empty());
  std::vector<std::uint32_t> run_tops;
  bool in_run = false;
  for (std::uint32_t row = bubble_rows.front(); row <= bubble_rows.back(); ++row) {
    bool ink = false;
    for (std::uint32_t column = 44; column < 300 && !ink; ++column) {
      const Colour c = at(column, row);
      ink =
          std::abs(c[0] - kBubble[0]) + std::abs(c[1] - kBubble[1]) + std::abs(c[2] - kBubble[2]) >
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
  enrol(server_);
  open_window();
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
  enrol(server_);
  open_window();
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
  enrol(server_);
  ASSERT_NO_FATAL_FAILURE(set_display_dpi(GetParam()));
  scale_ = float(GetParam()) / 96.0f;
  open_window();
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
  enrol(server_);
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
  open_window();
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
  enrol(server_, device);
  open_window();
  // Typed keys reach a program only through the keyboard map, which holds no such text: the
  // prompt is pasted, the keys held across a frame (the test display does not repeat keys).
  display_.run(
      {"sh", "-c", "printf %s \"$0\" | xclip -selection clipboard >/dev/null 2>&1", prompt});
  click_panel(kPromptX, kPromptFromBottom);
  display_.run({"xdotool", "keydown", "ctrl", "keydown", "v", "sleep", "0.15", "keyup", "v",
                "keyup", "ctrl", "sleep", "0.3"});
  choose_full_screen();
  key("ctrl+Return");
  ASSERT_TRUE(shown(kAnswerRecorded)) << log();
  screenshot("capture_window_scripts");
  ASSERT_EQ(server_.analyses().size(), 1u);
  EXPECT_EQ(server_.analyses()[0].parts[0].content, prompt);
  EXPECT_TRUE(log_has("Glyphs from the system font")) << log();
  EXPECT_FALSE(log_has("No font has a glyph for")) << log();
  close_with_escape();

  ProcessOptions options = WindowMachine::window_options("launcher.log");
  if (!target().windows()) options.env["MOVARIN_SERVICE_ROOT"] = path_text(temp_.path() / "svc");
  ChildProcess launcher(target().command("movarin-agent", {}, options), options);
  const std::string window = find_window("movarin-launcher", "Movarin", launcher);
  ASSERT_FALSE(window.empty());
  // The recorded session arrives from a worker: its line, then the frame that shows it.
  ASSERT_TRUE(wait_for_frame(launcher, "launcher.log", "launcher sessions: 1\n"))
      << read_text(temp_.path() / "launcher.log");
  // The recorded session is at the foot of the page.
  const WindowBox box = geometry(window);
  display_.run({"xdotool", "mousemove", std::to_string(box.x + box.width / 2),
                std::to_string(box.y + box.height / 2), "click", "--repeat", "10", "--delay", "50",
                "5", "sleep", "1"});
  WindowMachine::screenshot("launcher_scripts", window);
  const std::string launcher_log = read_text(temp_.path() / "launcher.log");
  EXPECT_NE(launcher_log.find("Glyphs from the system font"), std::string::npos) << launcher_log;
  EXPECT_EQ(launcher_log.find("No font has a glyph for"), std::string::npos) << launcher_log;
  display_.run({(std::filesystem::path(MOVARIN_BIN_DIR) / "close_window").string(), window});
  EXPECT_EQ(launcher.wait(), 0);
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
  enrol(server_);
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);
  open_window();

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
  enrol(server_);
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(ask_about_full_screen("What does this long answer say?", answer.size()));
  const auto history_file = program_data() / "Movarin" / "agent" / "history.json";
  screenshot(std::string("capture_window_") + GetParam().name, window_);
  auto history = json::decode<HistoryStore>(read_text(history_file));
  ASSERT_TRUE(history);
  ASSERT_EQ(history->sessions.size(), 1u);
  EXPECT_EQ(history->sessions[0].answer_body.size(), answer.size());
  EXPECT_LE(history->sessions[0].answer_preview.size(), kPreviewLimit + 3);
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
