// The fonts installed on a Windows machine, which the search for a character falls back to.
#pragma once

#include <filesystem>
#include <vector>

namespace movarin::platform::win32 {

// The outline font files that the registry lists as installed, for the machine and then for
// the user, each once: a name in the fonts folder or a full path, as the installer wrote it.
// The fonts that cover the most scripts come first.
std::vector<std::filesystem::path> installed_font_files();

}  // namespace movarin::platform::win32
