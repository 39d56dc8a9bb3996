// The fonts installed on the system, which serve the characters that the program's own
// fonts lack: fontconfig on Linux, the fonts folder on Windows.
#pragma once

#include <filesystem>
#include <optional>

namespace movarin::platform {

struct SystemFont {
  std::filesystem::path path;
  int face_index = 0;  // the face within a collection (.ttc); 0 for a single font
  bool operator==(const SystemFont&) const = default;
};

// A scalable outline font of the system that has a glyph for `code_point`, the system's
// preferred one first; nothing when no font has one (or the system's fonts cannot be
// listed). The list of fonts is read once per process, on the first call, and every answer
// is kept. For one thread: the windows' own.
std::optional<SystemFont> find_system_font(char32_t code_point);

}  // namespace movarin::platform
