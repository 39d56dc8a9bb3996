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

TEST(InstallerNamesTest, FolderThatCannotBeCreatedNamesIt) {
  testing::TempDir temp;
  const std::filesystem::path blocker = temp.path() / "file";
  testing::write_text(blocker, "not a folder");
  testing::ScopedEnv env;
  env.set("TMPDIR", path_text(blocker)).set("TMP", path_text(blocker));

  auto path = prepare_installer_path("1.0");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().outer_message(),
            "Unable to create " + quoted_path(blocker / "Movarin" / "updates"));
  EXPECT_EQ(path.error().chain().size(), 2u);  // the system's error below it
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
