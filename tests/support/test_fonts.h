// The fonts of the test host that the font tests rely on: a Chinese, Japanese and Korean
// collection, an emoji outline font and a font with Arabic, from Debian packages
// (scripts/setup). The Windows runs copy them into their Wine prefix's fonts folder.
#pragma once

#include <array>
#include <string_view>

namespace movarin::testing {

inline constexpr std::string_view kCjkFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
inline constexpr std::array<std::string_view, 3> kTestFontFiles{
    kCjkFontFile, "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};

// Makes the test fonts fonts of the system: on Linux they are already (packages), on
// Windows they are copied into the fonts folder. False when that fails.
bool install_test_fonts();

}  // namespace movarin::testing
