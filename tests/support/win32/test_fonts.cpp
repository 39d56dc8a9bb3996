// Under Wine the test host's files are on drive Z:; the test fonts are copied from there
// into the prefix's fonts folder, where the agent looks for the system's fonts. Test
// processes that share the prefix run side by side: each copies under a name of its own and
// renames the copy into place, so that none reads another's half-copied file or fails on it.
#include "support/test_fonts.h"

#include <filesystem>
#include <random>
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
    std::filesystem::path part = to;
    part += ".part-" + std::to_string(std::random_device{}());
    std::filesystem::copy_file(from, part, error);
    if (!error) std::filesystem::rename(part, to, error);
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    // Another process may have put its copy in place first.
    if (!std::filesystem::exists(to, ignored)) return false;
  }
  return true;
}

}  // namespace movarin::testing
