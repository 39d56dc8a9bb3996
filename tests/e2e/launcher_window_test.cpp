// The launcher window end to end: the program started without a subcommand on a virtual X
// display, driven with xdotool against the development server, natively and, with
// MOVARIN_E2E_TARGET=windows, as the cross-built executable under Wine. What the banners and
// the Status line say is read from the window's debug log.
//
// Widgets are found by where the layout puts them in the 980 x 700 window: the quick actions
// stand at fixed places, the registration form below them moves down by one banner's height
// while a banner shows.
#include <chrono>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

#include "e2e/window_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace movarin::testing {
namespace {

using namespace std::chrono_literals;

struct Spot {
  int x = 0;
  int y = 0;
};
constexpr Spot kOpenCapture{188, 148};
constexpr Spot kRefreshDevice{296, 148};
constexpr Spot kRunSyncNow{406, 148};
constexpr Spot kStartService{546, 148};
constexpr Spot kStopService{720, 148};
constexpr Spot kRefreshOverview{116, 172};
constexpr Spot kServerUrl{712, 288};
constexpr Spot kActivationCode{712, 338};
constexpr Spot kDeviceName{712, 388};
constexpr Spot kRegister{556, 428};
// A one-line banner and the space after it.
constexpr int kBannerHeight = 52;

class Launcher : public WindowMachine {
 protected:
  // `xvfb_options` go to the display's server, as WindowMachine takes them.
  explicit Launcher(const std::vector<std::string>& xvfb_options = {})
      : WindowMachine(xvfb_options) {}

  ProcessOptions window_options() const {
    ProcessOptions options = WindowMachine::window_options("launcher.log");
    if (!target().windows()) options.env["MOVARIN_SERVICE_ROOT"] = path_text(temp_.path() / "svc");
    return options;
  }

  void open_launcher() {
    const ProcessOptions options = window_options();
    launcher_.emplace(target().command("movarin-agent", {}, options), options);
    window_ = find_window("movarin-launcher", "Movarin", *launcher_);
    ASSERT_FALSE(window_.empty()) << log();
    const WindowBox box = geometry(window_);
    origin_ = {box.x, box.y};
    ASSERT_TRUE(wait_for_frame(*launcher_, "launcher.log")) << log();
  }

  void click(Spot at, int down = 0) {
    display_.run({"xdotool", "mousemove", std::to_string(origin_.x + at.x),
                  std::to_string(origin_.y + at.y + down), "sleep", "0.2", "click", "1", "sleep",
                  "0.3"});
  }
  // Pauses between the steps let a slower frame rate (Wine's) take each key as it comes.
  void fill(Spot at, const std::string& text, int down = 0) {
    click(at, down);
    display_.run({"xdotool", "key", "--delay", "60", "ctrl+a", "BackSpace"});
    display_.run({"xdotool", "sleep", "0.2", "type", "--delay", "40", text});
    std::this_thread::sleep_for(400ms);
  }
  void close_window(const std::string& window) {
    display_.run({(std::filesystem::path(MOVARIN_BIN_DIR) / "close_window").string(), window});
  }

  std::string log() const { return read_text(temp_.path() / "launcher.log"); }
  static std::string line(const std::string& what, const std::string& text) {
    return "launcher " + what + ": " + text + "\n";
  }
  // Waits for the debug line that a banner or the Status line changed to `text`.
  bool shows(const std::string& what, const std::string& text) {
    return while_running(*launcher_,
                         [&] { return log().find(line(what, text)) != std::string::npos; });
  }

  std::size_t requests_to(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == path;
    return count;
  }

  void screenshot(const std::string& name) const { WindowMachine::screenshot(name, window_); }

  devserver::DevServer server_;
  std::optional<ChildProcess> launcher_;
  std::string window_;
  Spot origin_;
};

// A screen that holds the launcher at twice its size.
class LauncherOnLargeScreen : public Launcher {
 protected:
  LauncherOnLargeScreen() : Launcher({"-screen", "0", "3840x2160x24"}) {}
};

// Sizes are points: at Xft.dpi 192 in the X resources the launcher opens at twice its
// 980 x 700 points; under Wine at LogPixels 144 at 1.5 times (the frame adds to the height
// there).
TEST_F(LauncherOnLargeScreen, OpensAtItsSizeInPointsTimesTheDisplayScale) {
  ASSERT_NO_FATAL_FAILURE(set_display_dpi(target().windows() ? 144 : 192));
  ASSERT_NO_FATAL_FAILURE(open_launcher());
  const WindowBox box = geometry(window_);
  if (target().windows()) {
    EXPECT_NEAR(box.width, 1470, 8);
    EXPECT_GE(box.height, 1050);
  } else {
    EXPECT_EQ(box.width, 1960);
    EXPECT_EQ(box.height, 1400);
  }
  screenshot("launcher_window_scaled");
  // The quick-actions card's 1-point edge is round(scale) pixels of exactly its colour: its
  // top edge down a column through it, its left edge along a row through it.
  const float scale = target().windows() ? 1.5f : 2.0f;
  const int stroke = int(std::lround(scale));
  const auto px = [&](float points) { return std::uint32_t(std::lround(points * scale)); };
  // The window's top-left part, which the screen shows whatever the window's size.
  const RgbaImage image = ScreenReader(display_).read(box.x, box.y, 600, 500);
  ASSERT_EQ(image.width, 600u) << "no pixels of the window";
  const Pixels p(image);
  constexpr Pixels::Colour kPage{5, 8, 12};
  constexpr Pixels::Colour kEdge{29, 40, 50};
  constexpr Pixels::Colour kFill{9, 13, 18};
  const std::uint32_t column = px(60);
  std::uint32_t top = 0;
  while (top < image.height && p.at(column, top) != kEdge) ++top;
  ASSERT_LT(top, image.height) << "no quick-actions card";
  for (const Pixels::Edge& e : {p.edge(top - 2, column, true, kPage, kEdge, kFill),
                                p.edge(px(20), top + px(20), false, kPage, kEdge, kFill)}) {
    EXPECT_EQ(e.stroke, stroke) << "at " << e.at;
    EXPECT_LE(e.blended_before, 1) << "at " << e.at;
    EXPECT_LE(e.blended_after, 1) << "at " << e.at;
  }
  close_window(window_);
  EXPECT_EQ(launcher_->wait(), 0) << log();
}

TEST_F(Launcher, RegistersThroughTheFormSyncsAndHandsOverToCapture) {
  ASSERT_NO_FATAL_FAILURE(open_launcher());
  screenshot("launcher_unregistered");

  click(kRegister);
  ASSERT_TRUE(shows("error banner", "Enter the Movarin server URL before registering.")) << log();
  fill(kServerUrl, server_.url() + "/", kBannerHeight);
  fill(kActivationCode, "ABCDEFG", kBannerHeight);
  click(kRegister, kBannerHeight);
  ASSERT_TRUE(shows("error banner", "Enter a valid activation code from the portal.")) << log();
  fill(kActivationCode, std::string(devserver::kDefaultActivationCode), kBannerHeight);
  fill(kDeviceName, "ab", kBannerHeight);
  click(kRegister, kBannerHeight);
  ASSERT_TRUE(shows("error banner", "Choose a device name with at least 3 characters.")) << log();
  EXPECT_EQ(requests_to("/api/v1/agent/register"), 0u);

  fill(kDeviceName, "Front Desk", kBannerHeight);
  click(kRegister, kBannerHeight);
  ASSERT_TRUE(
      shows("status banner", "Registered 'Front Desk' for organization 'Movarin Development'."))
      << log();
  ASSERT_EQ(server_.devices().size(), 1u);
  const std::string stored = read_text(config_file());
  EXPECT_NE(stored.find("\"serverUrl\": \"" + server_.url() + "/\""), std::string::npos) << stored;
  EXPECT_EQ(stored.find(server_.last_token()), std::string::npos) << "the token is protected";

  server_.clear_requests();
  click(kRunSyncNow);
  ASSERT_TRUE(shows("status banner", "Heartbeat and command sync finished successfully.")) << log();
  EXPECT_EQ(requests_to("/api/v1/agent/heartbeat"), 1u);
  EXPECT_EQ(requests_to("/api/v1/agent/commands"), 1u);

  click(kRefreshDevice);
  const std::string synced = line(
      "status banner", "Device 'Front Desk' is synced with organization 'Movarin Development'.");
  ASSERT_TRUE(wait_for_frame(*launcher_, "launcher.log", synced)) << log();
  screenshot("launcher_window");

  const std::string launcher_pid = display_.run({"xdotool", "getwindowpid", window_}).out;
  click(kOpenCapture);
  const std::string capture = find_window("movarin-capture", "Movarin Capture", *launcher_);
  ASSERT_FALSE(capture.empty()) << log();
  if (!target().windows()) {  // Wine's windows carry the pid of no Linux process of ours
    EXPECT_EQ(display_.run({"xdotool", "getwindowpid", capture}).out, launcher_pid);
  }
  EXPECT_TRUE(launcher_->running());
  // The capture window's frames are counted from one again: its first one is shown when the
  // log reports a first frame once more after the launcher's.
  const std::string first_frame = " movarin_agent::desktop: frame 1 shown\n";
  ASSERT_TRUE(while_running(*launcher_, [&] {
    const std::string text = log();
    const std::size_t launcher_first = text.find(first_frame);
    return launcher_first != std::string::npos &&
           text.find(first_frame, launcher_first + 1) != std::string::npos;
  })) << log();
  display_.run({"xdotool", "key", "Escape"});
  EXPECT_EQ(launcher_->wait(), 0) << log();
}

// The form is filled and sent with the keyboard alone: Tab from field to field, Enter in the
// last one presses "Register Device". Shift+Tab then goes back past the fields to the
// buttons of the Device card, in reading order, where Space and Enter press them.
TEST_F(Launcher, RegistersAndSyncsWithTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(open_launcher());
  const auto keys = [&](std::vector<std::string> names) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "150"};
    argv.insert(argv.end(), names.begin(), names.end());
    display_.run(argv);
    std::this_thread::sleep_for(400ms);
  };
  const auto type = [&](const std::string& text) {
    display_.run({"xdotool", "type", "--delay", "40", text});
    std::this_thread::sleep_for(400ms);
  };
  fill(kServerUrl, server_.url() + "/");
  keys({"Tab"});
  type(std::string(devserver::kDefaultActivationCode));
  keys({"Tab", "ctrl+a", "BackSpace"});
  type("Keyboard Desk");
  keys({"Return"});
  ASSERT_TRUE(
      shows("status banner", "Registered 'Keyboard Desk' for organization 'Movarin Development'."))
      << log();
  ASSERT_EQ(server_.devices().size(), 1u);
  EXPECT_EQ(requests_to("/api/v1/agent/register"), 1u);

  // From the first field back: "Open Config Folder", then "Run Sync Now" of the Device card.
  server_.clear_requests();
  click(kServerUrl, kBannerHeight);
  keys({"shift+Tab", "shift+Tab", "space"});
  ASSERT_TRUE(shows("status banner", "Heartbeat and command sync finished successfully.")) << log();
  EXPECT_EQ(requests_to("/api/v1/agent/heartbeat"), 1u);
  EXPECT_EQ(requests_to("/api/v1/agent/register"), 0u);
  screenshot("launcher_keyboard_focus");
  // Enter presses the focused button too.
  keys({"Return"});
  EXPECT_TRUE(eventually([&] { return requests_to("/api/v1/agent/heartbeat") == 2; }, 30s))
      << log();
  close_window(window_);
  EXPECT_EQ(launcher_->wait(20s), 0) << log();
}

// Enter in a field presses "Register Device" and the field keeps the keys: what is typed
// next goes on where the caret stands, and Enter again sends the field as it reads then. A
// code the server refuses is corrected in place and sent again. Escape does not end the
// editing either.
TEST_F(Launcher, EnterSendsTheFormAndTheFieldKeepsTheKeys) {
  ASSERT_NO_FATAL_FAILURE(open_launcher());
  const auto keys = [&](const std::string& names) {
    display_.run({"xdotool", "key", "--delay", "150", names});
  };
  const auto type = [&](const std::string& text) {
    display_.run({"xdotool", "type", "--delay", "40", text});
  };
  const auto sent_code = [&](std::size_t attempt) {
    std::vector<std::string> codes;
    for (const auto& request : server_.requests()) {
      if (request.path != "/api/v1/agent/register") continue;
      std::smatch m;
      static const std::regex code(R"re("activationCode"\s*:\s*"([^"]*)")re");
      codes.push_back(std::regex_search(request.body, m, code) ? m[1].str() : "(none)");
    }
    return attempt < codes.size() ? codes[attempt] : "(not sent)";
  };
  fill(kServerUrl, server_.url() + "/");
  fill(kDeviceName, "Front Desk");
  click(kServerUrl);
  keys("Tab");
  type("ABCDEFG");
  keys("Return");
  ASSERT_TRUE(shows("error banner", "Enter a valid activation code from the portal.")) << log();
  type("H IJK");
  keys("Return");
  ASSERT_TRUE(server_.wait_for_requests("/api/v1/agent/register", 1, kHang)) << log();
  EXPECT_EQ(sent_code(0), "ABCDEFGH IJK");
  ASSERT_TRUE(shows("error banner", "Activation code is invalid or expired.")) << log();
  // The refused code is still in the field, which still takes the keys, Escape too.
  keys("Escape");
  keys("BackSpace");
  type("L");
  keys("Return");
  const auto refusals = [&] {
    const std::string text = log();
    const std::string refused = line("error banner", "Activation code is invalid or expired.");
    std::size_t count = 0;
    for (std::size_t at = text.find(refused); at != std::string::npos;
         at = text.find(refused, at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_TRUE(while_running(*launcher_, [&] { return refusals() == 2; })) << log();
  EXPECT_EQ(sent_code(1), "ABCDEFGH IJL");
  keys("ctrl+a");
  type(std::string(devserver::kDefaultActivationCode));
  keys("Return");
  ASSERT_TRUE(
      shows("status banner", "Registered 'Front Desk' for organization 'Movarin Development'."))
      << log();
  EXPECT_EQ(sent_code(2), devserver::kDefaultActivationCode);
  EXPECT_EQ(server_.devices().size(), 1u);
  close_window(window_);
  EXPECT_EQ(launcher_->wait(), 0) << log();
}

TEST_F(Launcher, ServiceButtonsChangeTheStatusLine) {
  ProcessOptions options = window_options();
  options.output_file.reset();
  ASSERT_EQ(target().run("movarin-agent", {"service", "install"}, options).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(open_launcher());
  ASSERT_TRUE(while_running(*launcher_, [&] {
    const std::string text = log();
    return text.find(line("service state", "Stopped")) != std::string::npos ||
           text.find(line("service state", "Running")) != std::string::npos;
  })) << log();
  // Each Status line is read at once after its request, so a state on the way counts too.
  const auto state_after = [&](std::size_t from, std::initializer_list<std::string> states) {
    const std::string later = log().substr(from);
    for (const std::string& state : states) {
      if (later.find("launcher service state: " + state + "\n") != std::string::npos) return true;
    }
    return false;
  };
  std::size_t mark = log().size();
  click(kStopService);
  ASSERT_TRUE(shows("status banner", "Stopped the Movarin background service.")) << log();
  click(kStartService);
  ASSERT_TRUE(shows("status banner", "Started the Movarin background service.")) << log();
  EXPECT_TRUE(state_after(mark, {"StartPending", "Running"})) << log();
  // The overview reads the state again until the service has taken each request.
  const auto reaches = [&](const std::string& state) {
    return while_running(*launcher_, [&] {
      if (log().find(line("service state", state), mark) != std::string::npos) return true;
      click(kRefreshOverview);
      return false;
    });
  };
  ASSERT_TRUE(reaches("Running")) << log();
  mark = log().size();
  click(kStopService);
  ASSERT_TRUE(shows("status banner", "Stopped the Movarin background service.")) << log();
  ASSERT_TRUE(reaches("Stopped")) << log();
  close_window(window_);
  EXPECT_EQ(launcher_->wait(), 0) << log();
}

TEST_F(Launcher, ClosingWhileATaskWaitsEndsTheProcessPromptly) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  // The server holds the refresh's request for twice the bound of a hang: an end that
  // waited for the task could only come after the hold, so an end within the bound shows
  // that closing did not wait, whatever the machine's load.
  server_.inject_fault({.path = "/api/v1/agent/me", .delay = 2 * kHang});
  ASSERT_NO_FATAL_FAILURE(open_launcher());
  click(kRefreshDevice);
  ASSERT_TRUE(server_.wait_for_requests("/api/v1/agent/me", 2, kHang));  // one was the enrolment's
  close_window(window_);
  EXPECT_EQ(launcher_->wait(), 0) << log();
}

// A history of 100 MB, written by an older build that kept a whole answer as its preview:
// the window opens, shows the sessions with the preview cut, and closes. While the file is
// read the card shows no sessions and does not say there are none.
TEST_F(Launcher, OpensWithAHundredMegabyteHistory) {
  const std::filesystem::path history = program_data() / "Movarin" / "agent" / "history.json";
  std::filesystem::create_directories(history.parent_path());
  {
    std::ofstream file(history, std::ios::binary);
    std::string line;
    while (line.size() < (50u << 20)) line += "the whole answer on one line ";
    file
        << R"({"sessions": [{"analysisId": "big", "createdAtEpochMs": 0, "prompt": "Why so long?", )"
        << R"("answerPreview": ")" << line << R"(", "answerBody": ")" << line << R"(", )"
        << R"("status": ")" << std::string(3000, 'S') << R"(", "captureMode": "Full screen"}]})";
  }
  ASSERT_GT(std::filesystem::file_size(history), 100u << 20);
  ASSERT_NO_FATAL_FAILURE(open_launcher());
  // The history arrives from a worker, once read; the window answers meanwhile.
  EXPECT_TRUE(wait_for_frame(*launcher_, "launcher.log", line("sessions", "1"))) << log();
  EXPECT_EQ(log().find("launcher sessions: 0\n"), std::string::npos) << log();
  screenshot("launcher_huge_history");
  close_window(window_);
  EXPECT_EQ(launcher_->wait(), 0) << log();
}

// A folder in the history's place is left as it is, and the Recent Sessions card says why it
// shows no sessions, at every scale.
TEST_F(Launcher, SaysWhyTheHistoryCannotBeRead) {
  const std::filesystem::path history = program_data() / "Movarin" / "agent" / "history.json";
  std::filesystem::create_directories(history / "inside");
  // The path and the system's words are the target's own.
  const std::string said =
      "launcher sessions: unreadable: Movarin could not read the local history: Unable to read ";
  for (const int dpi : {96, 144, 192}) {
    SCOPED_TRACE(dpi);
    ASSERT_NO_FATAL_FAILURE(set_display_dpi(dpi));
    ASSERT_NO_FATAL_FAILURE(open_launcher());
    EXPECT_TRUE(wait_for_frame(*launcher_, "launcher.log", said)) << log();
    // The card stands at the foot of the page, below the window's edge at a larger scale.
    display_.run({"xdotool", "mousemove", std::to_string(origin_.x + 490),
                  std::to_string(origin_.y + 400), "click", "--repeat", "20", "--delay", "30", "5",
                  "sleep", "0.5"});
    screenshot("launcher_unreadable_history_" + std::to_string(dpi));
    close_window(window_);
    EXPECT_EQ(launcher_->wait(), 0) << log();
  }
  EXPECT_TRUE(std::filesystem::is_directory(history / "inside"));
}

}  // namespace
}  // namespace movarin::testing
