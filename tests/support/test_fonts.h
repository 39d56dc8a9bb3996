// The fonts of the test host that the font tests rely on: a Chinese, Japanese and Korean
// collection, an emoji outline font, DejaVu Sans whole and an Arabic font, from Debian
// packages (scripts/setup). The Windows runs install them into their Wine prefix as an
// installer would, under file names of their own: the search must find a font by what the
// system lists, not by the file names of the fonts that Windows ships.
#pragma once

#include <array>
#include <string_view>

namespace movarin::testing {

struct TestFont {
  std::string_view file;        // on the test host
  std::string_view installed;   // the file name in a Windows fonts folder
  std::string_view registered;  // its name among the installed fonts
};

inline constexpr std::string_view kCjkFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
inline constexpr std::string_view kDejaVuFontFile =
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr std::array<TestFont, 4> kTestFonts{{
    {kCjkFontFile, "mvtest-hanzi.ttc", "Movarin Test Hanzi & Mono (TrueType)"},
    {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf", "mvtest-symbols.ttf",
     "Movarin Test Symbols (TrueType)"},
    {kDejaVuFontFile, "mvtest-sans.ttf", "Movarin Test Sans (TrueType)"},
    {"/usr/share/fonts/truetype/kacst-one/KacstOne.ttf", "mvtest-naskh.ttf",
     "Movarin Test Naskh (TrueType)"},
}};

// The font of kTestFonts that Windows installs for the account alone (a full path in the
// user's own list, as the "install for me" of Windows 10 does); the others are the machine's.
inline constexpr std::size_t kPerUserTestFont = 3;

// Makes the test fonts fonts of the system: on Linux they are already (packages), on
// Windows they are copied and registered. False when that fails.
bool install_test_fonts();

}  // namespace movarin::testing
