// The tray end to end: `tray` on a virtual X display with `trayer` as the system tray, driven
// with xdotool. What the tray starts is seen from outside: its children in /proc (their
// command lines), and at the development server for the one-pass run.
#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "e2e/window_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace movarin::testing {
namespace {

using namespace std::chrono_literals;

// Where the items stand below the menu's top edge, in pixels: GTK's menu natively, Wine's
// own menu for the Windows build.
struct MenuRows {
  int capture;
  int sync;
  int open_config;
  int quit;
};
constexpr MenuRows kGtkRows{41, 67, 143, 169};
constexpr MenuRows kWineRows{28, 54, 114, 140};
// The launchers that the clicks start share the menu's class, but are far wider.
constexpr int kMenuMaxWidth = 400;

// Records the command line of every process that `parent` starts. A child of ours runs for
// at least the time its dynamic loader needs, far longer than one scan of /proc.
class ChildWatcher {
 public:
  explicit ChildWatcher(int parent) : parent_(parent), thread_([this] { watch(); }) {}
  ~ChildWatcher() {
    stop_ = true;
    thread_.join();
  }
  // The argument lists (without the program) of the children that ran `program`.
  std::vector<std::vector<std::string>> runs_of(const std::filesystem::path& program) {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> runs;
    for (const auto& [pid, argv] : seen_) {
      if (argv.empty() || argv[0] != program.string()) continue;
      // Before its exec a spawned child still shows the tray's own command line.
      if (argv.size() == 2 && argv[1] == "tray") continue;
      runs.emplace_back(argv.begin() + 1, argv.end());
    }
    return runs;
  }

 private:
  void watch() {
    while (!stop_) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent_) continue;
        const std::string cmdline = read_text(entry.path() / "cmdline");
        std::vector<std::string> argv;
        for (std::size_t at = 0; at < cmdline.size();) {
          const auto end = cmdline.find('\0', at);
          argv.push_back(cmdline.substr(at, end - at));
          at = end == std::string::npos ? cmdline.size() : end + 1;
        }
        if (argv.empty()) continue;
        std::lock_guard lock(mutex_);
        seen_[std::stoi(name)] = argv;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  int parent_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<int, std::vector<std::string>> seen_;
  std::thread thread_;
};

class TrayTest : public WindowMachine {
 protected:
  void SetUp() override {
    // Without a virtual desktop of its own, Wine docks notification icons in the X system
    // tray.
    ASSERT_NO_FATAL_FAILURE(WindowMachine::SetUp());
    start_trayer();
  }

  void start_trayer() {
    ProcessOptions options;
    options.env["DISPLAY"] = display_.display();
    options.output_file = temp_.path() / "trayer.log";
    trayer_.emplace(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "pixel", "--width", "240", "--heighttype", "pixel", "--height",
                                 "40", "--transparent", "false"},
        options);
  }

  // The icon, once it is docked in the tray again.
  bool docks_again() {
    return eventually([&] {
      icon_ = find_icon();
      return icon_.has_value();
    });
  }

  void start_tray() {
    ProcessOptions options = window_options("tray.log");
    // A folder opener of our own, found first on the search path, records what it was given.
    const auto bin = temp_.path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" >>'" << (temp_.path() / "opened").string() << "'\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    options.env["PATH"] = bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    tray_.emplace(target().command("movarin-agent", {"tray"}, options), options);
    if (!target().windows()) watcher_.emplace(tray_->pid());
    ASSERT_TRUE(docks_again()) << log();
  }

  // GTK names the docked icon after its title; Wine docks a small window of its explorer.
  std::optional<WindowBox> find_icon() const {
    // The launchers that the clicks started are titled "Movarin" too, but are not icon-sized.
    if (!target().windows()) return tallest_window({"--name", "^Movarin$"}, 64);
    const auto icon = tallest_window({"--classname", "explorer.exe"}, 40);
    if (icon && icon->y < 40 && icon->width >= 16) return icon;
    return std::nullopt;
  }

  const MenuRows& rows() const { return target().windows() ? kWineRows : kGtkRows; }
  std::string menu_class() const {
    return target().windows() ? "movarin-agent.exe" : "movarin-agent";
  }

  static std::filesystem::path executable() {
    return std::filesystem::path(MOVARIN_BIN_DIR) / "movarin-agent";
  }

  // The tallest match, among those no wider than `max_width` when it is given.
  std::optional<WindowBox> tallest_window(const std::vector<std::string>& search,
                                          int max_width = 0) const {
    std::vector<std::string> argv{"xdotool", "search", "--onlyvisible"};
    argv.insert(argv.end(), search.begin(), search.end());
    const auto found = display_.run(argv);
    if (found.exit_code != 0 || found.out.empty()) return std::nullopt;
    std::optional<WindowBox> largest;
    std::istringstream ids(found.out);
    for (std::string id; std::getline(ids, id);) {
      const WindowBox box = geometry(id);
      if (max_width > 0 && box.width > max_width) continue;
      if (!largest || box.height > largest->height) largest = box;
    }
    return largest;
  }

  void on_icon(const std::vector<std::string>& actions) const {
    std::vector<std::string> argv{"xdotool",
                                  "mousemove",
                                  std::to_string(icon_->x + icon_->width / 2),
                                  std::to_string(icon_->y + icon_->height / 2),
                                  "sleep",
                                  "0.2"};
    argv.insert(argv.end(), actions.begin(), actions.end());
    display_.run(argv);
  }

  // The popup: the tray's one window taller than the icon and narrower than a launcher.
  std::optional<WindowBox> find_menu() const {
    return tallest_window({"--classname", menu_class()}, kMenuMaxWidth);
  }

  std::optional<WindowBox> open_menu() const {
    on_icon({"click", "3"});
    std::optional<WindowBox> menu;
    eventually([&] {
      menu = find_menu();
      return menu && menu->height > 100;
    });
    if (menu && menu->height <= 100) return std::nullopt;
    return menu;
  }

  void choose(const WindowBox& menu, int row) const {
    display_.run({"xdotool", "mousemove", std::to_string(menu.x + 60), std::to_string(menu.y + row),
                  "sleep", "0.2", "click", "1", "sleep", "0.2"});
  }

  // Under Wine the program's children are Wine's loader processes, so the launches are
  // counted natively only.
  std::size_t launcher_runs() {
    if (!watcher_) return 0;
    std::size_t count = 0;
    for (const auto& args : watcher_->runs_of(executable())) count += args.empty();
    return count;
  }

  std::string log() const { return read_text(temp_.path() / "tray.log"); }

  devserver::DevServer server_;
  std::optional<ChildProcess> trayer_;
  std::optional<ChildProcess> tray_;
  std::optional<ChildWatcher> watcher_;
  std::optional<WindowBox> icon_;
};

TEST_F(TrayTest, ClicksAndMenuStartTheProgramAndQuitRemovesTheIcon) {
  ASSERT_NO_FATAL_FAILURE(start_tray());
  if (!target().windows()) {
    EXPECT_EQ(icon_->width, 32) << "the icon did not dock in the tray";
  }
  screenshot("tray-docked");

  // A press alone starts nothing; its release starts the launcher once.
  on_icon({"mousedown", "1", "sleep", "0.5"});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(launcher_runs(), 0u);
  on_icon({"mouseup", "1"});
  if (watcher_) {
    EXPECT_TRUE(eventually([&] { return launcher_runs() == 1; })) << log();
  }
  // What the tray starts writes where the tray's own output goes: the launcher's first
  // debug line.
  EXPECT_TRUE(eventually([&] {
    return log().find("launcher service state: ") != std::string::npos;
  })) << log();

  // A right press shows nothing; the release shows the menu at the cursor.
  on_icon({"mousedown", "3", "sleep", "0.5"});
  EXPECT_FALSE(find_menu().value_or(WindowBox{}).height > 100);
  on_icon({"mouseup", "3", "sleep", "0.3", "key", "Escape", "sleep", "0.3"});

  // Never enrolled: "Capture And Ask" starts the launcher, not `desktop`.
  auto menu = open_menu();
  ASSERT_TRUE(menu) << log();
  EXPECT_LE(std::abs(menu->y - (icon_->y + icon_->height / 2)), 2) << "not at the cursor";
  choose(*menu, rows().capture);
  if (watcher_) {
    EXPECT_TRUE(eventually([&] { return launcher_runs() == 2; })) << log();
  }

  // The data folder does not exist yet: the tray creates it before opening it. Under Wine
  // the opener is Wine's own explorer, which opens a window of its own, so natively only.
  if (!target().windows()) {
    menu = open_menu();
    ASSERT_TRUE(menu) << log();
    choose(*menu, rows().open_config);
    const auto folder = program_data() / "Movarin" / "agent";
    EXPECT_TRUE(eventually([&] { return !read_text(temp_.path() / "opened").empty(); }));
    EXPECT_EQ(read_text(temp_.path() / "opened"), folder.string() + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
  }

  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  server_.clear_requests();
  menu = open_menu();
  ASSERT_TRUE(menu) << log();
  choose(*menu, rows().sync);
  // The request is recorded before its handler stores the body.
  std::optional<nlohmann::json> heartbeat;
  EXPECT_TRUE(eventually([&] {
    const auto devices = server_.devices();
    if (devices.size() == 1) heartbeat = devices[0].last_heartbeat;
    return heartbeat.has_value();
  })) << log();
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ(heartbeat->at("metadata").value("mode", ""), "once");

  menu = open_menu();
  ASSERT_TRUE(menu) << log();
  screenshot("tray-menu");
  choose(*menu, rows().quit);
  EXPECT_EQ(tray_->wait(), 0) << log();
  EXPECT_TRUE(eventually([&] { return !find_icon().has_value(); })) << "the icon stayed";

  if (watcher_) {
    std::vector<std::vector<std::string>> expected{{}, {}, {"run", "--once"}};
    auto runs = watcher_->runs_of(executable());
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, expected);
  }
}

// The tray's host can end and come back (a desktop shell restarting): the icon docks in the
// new host, and its menu still ends the tray.
TEST_F(TrayTest, TheIconComesBackWhenTheTrayHostRestarts) {
  ASSERT_NO_FATAL_FAILURE(start_tray());
  trayer_.reset();  // killed, as a crashed host would end
  EXPECT_TRUE(eventually([&] { return !find_icon().has_value(); })) << "no host, yet docked";
  start_trayer();
  ASSERT_TRUE(docks_again()) << log();
  if (!target().windows()) {
    EXPECT_EQ(icon_->width, 32) << "the icon did not dock in the new tray";
  }

  if (target().windows()) {
    // Windows' own shell announces a new notification area with "TaskbarCreated" after it
    // lost every icon; Wine's never restarts, so a stand-in loses the icon and announces.
    ProcessOptions options = display_options();
    ASSERT_EQ(target().run("tray_host", {"remove"}, options).exit_code, 0);
    EXPECT_TRUE(eventually([&] { return !find_icon().has_value(); })) << "not removed";
    ASSERT_EQ(target().run("tray_host", {"announce"}, options).exit_code, 0);
    ASSERT_TRUE(docks_again()) << log();
  }
  screenshot("tray-docked-again");

  const auto menu = open_menu();
  ASSERT_TRUE(menu) << log();
  choose(*menu, rows().quit);
  EXPECT_EQ(tray_->wait(), 0) << log();
  EXPECT_TRUE(eventually([&] { return !find_icon().has_value(); })) << "the icon stayed";
}

}  // namespace
}  // namespace movarin::testing
