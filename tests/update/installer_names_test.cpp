// The installer's file name, folder and command line.
#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/text.h"
#include "support/temp_dir.h"
#include "update/install.h"

namespace movarin {
namespace {

TEST(InstallerNamesTest, SanitizesEveryUnsafeCharacterToOneUnderscore) {
  const std::pair<std::string, std::string> cases[] = {
      {"1.0 beta/2", "1.0_beta_2"},
      {"2.3.4-rc_1", "2.3.4-rc_1"},
      {"..\\..\\evil", ".._.._evil"},
      {"C:x", "C_x"},
      {"\u00e9\u65e5\U0001f600", "___"},
      {"a\xff"
       "b",
       "a_b"},
      {"", ""},
  };
  for (const auto& [text, sanitized] : cases)
    EXPECT_EQ(sanitize_file_name(text), sanitized) << text;
}

TEST(InstallerNamesTest, InstallerPathLiesInTheTemporaryFolder) {
  testing::TempDir temp;
  const std::filesystem::path root = temp.path() / "tmp root";
  std::filesystem::create_directories(root);
  testing::ScopedEnv env;
  // TMPDIR on Linux; TMP is what GetTempPath2W and GetTempPathW read first on Windows.
  env.set("TMPDIR", path_text(root)).set("TMP", path_text(root));

  auto path = prepare_installer_path("1.0 beta/2");
  ASSERT_TRUE(path) << path.error().chain_text();
  EXPECT_EQ(path->filename(), "MovarinSetup-1.0_beta_2.exe");
  EXPECT_TRUE(std::filesystem::is_directory(path->parent_path()));
  EXPECT_TRUE(std::filesystem::equivalent(path->parent_path(), root / "Movarin" / "updates"));
  EXPECT_FALSE(std::filesystem::exists(*path));
}

// These messages travel to the server as a failed INSTALL_UPDATE's errorMessage: the path is
// shown as the system writes it, neither quoted nor with its backslashes doubled.
TEST(InstallerNamesTest, MessagesShowPathsInTheSystemsOwnForm) {
  testing::TempDir temp;
  const std::filesystem::path folder = temp.path() / "Jo Doe" / path_from_utf8("Gerät");
  const std::filesystem::path blocker = folder / "file";
  std::filesystem::create_directories(folder);
  testing::write_text(blocker, "not a folder");
  testing::write_text(folder / "MovarinSetup-2.0.exe", "not a program");
  testing::ScopedEnv env;
  env.set("TMPDIR", path_text(blocker)).set("TMP", path_text(blocker));

  struct Case {
    Result<void> outcome;
    std::string message;
  };
  const Case cases[] = {
      {[]() -> Result<void> {
         auto path = prepare_installer_path("1.0");
         if (!path) return std::unexpected(std::move(path.error()));
         return {};
       }(),
       "Unable to create " + path_text(blocker / "Movarin" / "updates")},
      {launch_installer(folder / "MovarinSetup-2.0.exe", true),
       "Unable to launch installer " + path_text(folder / "MovarinSetup-2.0.exe")},
      {launch_installer(folder / "missing.exe", false),
       "Unable to launch installer " + path_text(folder / "missing.exe")},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.outcome) << c.message;
    EXPECT_EQ(c.outcome.error().outer_message(), c.message);
    EXPECT_EQ(c.outcome.error().chain().size(), 2u) << c.message;  // the system's error below
  }
#ifdef _WIN32
  EXPECT_NE(cases[0].message.find("\\Jo Doe\\Gerät\\file\\Movarin\\updates"), std::string::npos)
      << cases[0].message;
#endif
}

TEST(InstallerNamesTest, SilentSwitchesOnTheWindowsCommandLine) {
  const std::string installer =
      R"(C:\Users\Jo Doe\AppData\Local\Temp\Movarin\updates\MovarinSetup-2.0.exe)";
  std::vector<std::string> line{installer};
  for (std::string& argument : installer_arguments(true)) line.push_back(std::move(argument));
  EXPECT_EQ(windows_command_line(line),
            R"("C:\Users\Jo Doe\AppData\Local\Temp\Movarin\updates\MovarinSetup-2.0.exe" )"
            R"(/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL /SP-)");
  EXPECT_TRUE(installer_arguments(false).empty());
}

}  // namespace
}  // namespace movarin
