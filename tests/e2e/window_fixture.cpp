/*
 * Prepares a virtual X display for window tests and, for the Windows target, a Wine prefix on it
 * with the test fonts installed, then gives helpers that drive and inspect windows there. SetUp
 * must run first: it creates prefix_, and display_options adds WINEPREFIX only once that exists.
 * Every helper that runs a program builds on display_options, so it reaches the same display and
 * prefix. Windows are found and measured with xdotool, and pictures are taken with import. Frame
 * checks read the program's log from the machine's folder, where window_options sends it.
 */
#include "e2e/window_fixture.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "support/test_fonts.h"
#include "support/wait.h"

namespace movarin::testing {

using namespace std::chrono_literals;

void WindowMachine::SetUp() {
  ASSERT_TRUE(display_.started()) << "Xvfb did not start";
  // Native targets need no prefix, so they skip the font setup as well.
  if (!target().windows()) return;
  prefix_.emplace(temp_.path() / "prefix");
  // The host's test fonts (a Chinese, Japanese and Korean one and an Arabic one among them)
  // are installed into the prefix as an installer does it: copied into the fonts folder
  // under names of their own and listed among the machine's fonts.
  const std::filesystem::path fonts = prefix_->path() / "drive_c" / "windows" / "Fonts";
  std::filesystem::create_directories(fonts);
  std::string listing =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\r\n";
  for (const TestFont& font : kTestFonts) {
    const std::filesystem::path from(font.file);
    std::error_code error;
    // With skip_existing, a file already at the destination is kept and is not an error.
    std::filesystem::copy_file(from, fonts / font.installed,
                               std::filesystem::copy_options::skip_existing, error);
    ASSERT_FALSE(error) << from << ": " << error.message();
    // Each line maps a registered font name to its file name in the fonts folder, with the same
    // CRLF line ends as the header.
    listing +=
        "\"" + std::string(font.registered) + "\"=\"" + std::string(font.installed) + "\"\r\n";
  }
  const std::filesystem::path reg = temp_.path() / "fonts.reg";
  write_text(reg, listing);
  // The .reg path is passed in the target's own form because wine reg reads it. display_options
  // points it at this prefix.
  const ProcessResult imported =
      run_process({"wine", "reg", "import", target().native(reg)}, display_options());
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
}

ProcessOptions WindowMachine::display_options() const {
  ProcessOptions options = agent_options();
  options.env["DISPLAY"] = display_.display();
  if (prefix_) options.env["WINEPREFIX"] = prefix_->path().string();
  return options;
}

ProcessOptions WindowMachine::window_options(const std::string& log_name) const {
  ProcessOptions options = display_options();
  options.env["MOVARIN_LOG"] = "movarin_agent::desktop=debug";
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  // The log goes to the machine's folder under log_name, where frame_shown reads it back by the
  // same name.
  options.output_file = temp_.path() / log_name;
  return options;
}

std::string WindowMachine::find_window(const std::string& app_id, const std::string& title,
                                       ChildProcess& process) const {
  // Under Wine the title is anchored with ^ and $, so a window whose title only contains it does
  // not match.
  const std::vector<std::string> search =
      target().windows()
          ? std::vector<std::string>{"xdotool", "search", "--onlyvisible", "--name",
                                     "^" + title + "$"}
          : std::vector<std::string>{"xdotool", "search", "--onlyvisible", "--classname", app_id};
  std::string window;
  // The search repeats while the process runs. If it never succeeds, window stays the empty
  // string.
  while_running(process, [&] {
    const auto found = display_.run(search);
    if (found.exit_code != 0 || found.out.empty()) return false;
    // Only the first id is kept when several windows match: an output of "101\n202\n" gives "101".
    window = found.out.substr(0, found.out.find('\n'));
    return true;
  });
  return window;
}

bool WindowMachine::wait_for_frame(ChildProcess& process, const std::string& log_name,
                                   std::string_view after) const {
  return while_running(process, [&] { return frame_shown(log_name, after); });
}

bool WindowMachine::frame_shown(const std::string& log_name, std::string_view after) const {
  // The shell's report of a frame that the screen shows (gui/shell.cpp).
  static const std::regex shown(R"( movarin_agent::desktop: frame \d+ shown\n)");
  const std::string text = read_text(temp_.path() / log_name);
  // An `after` missing from the log gives npos and so false. An empty one searches the whole log.
  const std::size_t from = after.empty() ? 0 : text.find(after);
  return from != std::string::npos &&
         std::regex_search(text.begin() + std::ptrdiff_t(from), text.end(), shown);
}

WindowBox WindowMachine::geometry(const std::string& window) const {
  // With --shell, xdotool prints KEY=VALUE lines. Keys other than the four read here are ignored,
  // and a failed run leaves the box all zero.
  const auto shell = display_.run({"xdotool", "getwindowgeometry", "--shell", window});
  WindowBox box;
  std::istringstream lines(shell.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int value = std::stoi(line.substr(eq + 1));
    const std::string key = line.substr(0, eq);
    if (key == "X") box.x = value;
    if (key == "Y") box.y = value;
    if (key == "WIDTH") box.width = value;
    if (key == "HEIGHT") box.height = value;
  }
  return box;
}

void WindowMachine::set_display_dpi(int dpi) const {
  if (!target().windows()) {
    const auto resources = temp_.path() / "resources";
    // Natively the scale is the Xft.dpi resource, merged into the display server's resource
    // database.
    write_text(resources, "Xft.dpi: " + std::to_string(dpi) + "\n");
    const ProcessResult merged = display_.run({"xrdb", "-merge", path_text(resources)});
    ASSERT_EQ(merged.exit_code, 0) << merged.err;
    return;
  }
  for (const char* key : {"HKCU\\Control Panel\\Desktop",
                          "HKLM\\System\\CurrentControlSet\\Hardware Profiles\\Current\\"
                          "Software\\Fonts"}) {
    // /f overwrites an existing value without asking.
    const ProcessResult set = run_process({"wine", "reg", "add", key, "/v", "LogPixels", "/t",
                                           "REG_DWORD", "/d", std::to_string(dpi), "/f"},
                                          display_options());
    ASSERT_EQ(set.exit_code, 0) << set.err;
  }
}

void WindowMachine::screenshot(const std::string& name, const std::string& window) const {
  const std::filesystem::path dir = MOVARIN_ARTEFACT_DIR;
  std::filesystem::create_directories(dir);
  // The exit code is not checked, so a failed picture does not fail the test.
  display_.run({"import", "-window", window,
                (dir / (name + (target().windows() ? "-windows.png" : "-linux.png"))).string()});
}

RgbaImage WindowMachine::pixels(const std::string& window) const {
  const WindowBox box = geometry(window);
  const std::filesystem::path raw = temp_.path() / "pixels.rgba";
  // The old file is removed first, so an import that writes nothing cannot leave an earlier
  // picture to be read back.
  std::filesystem::remove(raw);
  // The rgba: prefix with -depth 8 makes import write raw bytes, four per pixel.
  if (display_.run({"import", "-window", window, "-depth", "8", "rgba:" + raw.string()})
          .exit_code != 0) {
    return {};
  }
  std::ifstream file(raw, std::ios::binary);
  RgbaImage::Pixels bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A 100 by 50 window must give exactly 20000 bytes. Any other size, or a zero box, returns an
  // empty image.
  if (box.width <= 0 || box.height <= 0 ||
      bytes.size() != std::size_t(box.width) * std::size_t(box.height) * 4) {
    return {};
  }
  return {std::uint32_t(box.width), std::uint32_t(box.height), std::move(bytes)};
}

}  // namespace movarin::testing
