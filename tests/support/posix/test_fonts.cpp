// The test fonts are the system's own on Linux: Debian packages that scripts/setup installs.
#include "support/test_fonts.h"

#include <filesystem>

namespace movarin::testing {

bool install_test_fonts() {
  for (const TestFont& font : kTestFonts) {
    if (!std::filesystem::exists(font.file)) return false;
  }
  return true;
}

}  // namespace movarin::testing
