// Under Wine the test host's files are on drive Z:; the test fonts are copied from there
// into the prefix's fonts folder, where the agent looks for the system's fonts.
#include "support/test_fonts.h"

#include <filesystem>
#include <string>

#include "platform/env.h"

namespace movarin::testing {

bool install_test_fonts() {
  const auto windows = platform::env_var("WINDIR");
  if (!windows) return false;
  const std::filesystem::path folder = std::filesystem::path(*windows) / "Fonts";
  for (std::string_view file : kTestFontFiles) {
    const std::filesystem::path from = std::filesystem::path("Z:" + std::string(file));
    const std::filesystem::path to = folder / from.filename();
    std::error_code error;
    if (std::filesystem::exists(to, error)) continue;
    std::filesystem::copy_file(from, to, error);
    if (error) return false;
  }
  return true;
}

}  // namespace movarin::testing
