// The `tray` command: a notification-area icon whose clicks and menu start this executable
// again with a command line, and never wait for what they started.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/tray_icon.h"
#include "store/config.h"

namespace movarin {

// The icon, 32 x 32 RGBA row by row from the top: a frame around a dark square with a bar
// that points left.
std::array<std::uint8_t, 4096> tray_icon_pixels();

// The three lines of the tooltip from the service state (or why it could not be read) and
// the stored configuration (or why it could not be loaded).
std::string tray_tooltip(const Result<std::string>& service_state,
                         const Result<StoredAgentConfig>& config);

std::vector<platform::TrayMenuEntry> tray_menu();

// ["run", "--once"]: each argument quoted, with quotes and backslashes escaped.
std::string argument_list_text(const std::vector<std::string>& args);

// Starts this executable again with exactly `args` and does not wait for it.
Result<void> launch_self(const std::vector<std::string>& args);

// Runs the icon on the calling thread until "Quit Tray" or the first error.
Result<void> run_tray();

}  // namespace movarin
