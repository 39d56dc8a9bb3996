// Virtual X display. The display number is probed upwards from one derived from the
// process id, so that suites running side by side rarely try the same number; a number in
// use makes Xvfb exit at once, and the next one is tried.
#include "support/xvfb.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace movarin::testing {

Xvfb::Xvfb() {
  const int first = 100 + static_cast<int>(::getpid() % 800);
  for (int n = first; n < first + 40; ++n) {
    const std::string number = std::to_string(n);
    if (std::filesystem::exists("/tmp/.X" + number + "-lock")) continue;
    ProcessOptions options;
    options.output_file = std::filesystem::temp_directory_path() / ("xvfb-" + number + ".log");
    auto server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", ":" + number, "-screen", "0", "1920x1080x24", "-nolisten",
                                 "tcp", "-noreset"},
        options);
    const std::filesystem::path socket = "/tmp/.X11-unix/X" + number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool up = false;
    while (std::chrono::steady_clock::now() < deadline && server->running()) {
      if (std::filesystem::exists(socket)) {
        up = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!up) continue;  // the destructor of `server` stops a server that never came up
    display_ = ":" + number;
    server_ = std::move(server);
    // The socket exists slightly before the server answers; a client run settles that.
    for (int i = 0; i < 100; ++i) {
      if (run({"xdpyinfo"}).exit_code == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return;
  }
}

Xvfb::~Xvfb() {
  // An interrupted Xvfb removes its lock file and socket; a killed one would leave them.
  if (!server_) return;
  server_->interrupt();
  server_->wait(std::chrono::seconds(10));
}

ProcessResult Xvfb::run(const std::vector<std::string>& argv) const {
  ProcessOptions options;
  options.env.emplace("DISPLAY", display_);
  options.timeout = std::chrono::seconds(30);
  return run_process(argv, options);
}

}  // namespace movarin::testing
