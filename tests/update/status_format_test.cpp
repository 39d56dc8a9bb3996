// The text of `update check`.
#include <gtest/gtest.h>

#include "update/status.h"

namespace movarin {
namespace {

AgentUpdateStatusResponse status_with(std::optional<std::string> current, std::string version,
                                      bool update_available, bool mandatory) {
  AgentUpdateRelease release;
  release.version = std::move(version);
  release.channel = "stable";
  release.installer_url = "https://updates.example/MovarinSetup.exe";
  return {.ok = true,
          .platform = "windows",
          .current_version = std::move(current),
          .update_available = update_available,
          .mandatory = mandatory,
          .latest = release};
}

TEST(UpdateStatusFormatTest, FourLinesWithTheLocalLabel) {
  struct Case {
    AgentUpdateStatusResponse status;
    std::string text;
  };
  const Case cases[] = {
      {status_with("1.0.0", "1.2.0", false, false),
       "Current: 1.0.0\nLatest: 1.2.0 [stable]\nStatus: update available\n"
       "Installer: https://updates.example/MovarinSetup.exe"},
      // The server's updateAvailable does not decide the label; mandatory adds the suffix.
      {status_with("v1.2", "1.2.0", true, true),
       "Current: v1.2\nLatest: 1.2.0 [stable]\nStatus: up to date (mandatory)\n"
       "Installer: https://updates.example/MovarinSetup.exe"},
      {status_with("2.0.0", "1.2.0", false, false),
       "Current: 2.0.0\nLatest: 1.2.0 [stable]\nStatus: ahead of configured release\n"
       "Installer: https://updates.example/MovarinSetup.exe"},
      {status_with(std::nullopt, "0.0.1", false, false),
       "Current: unknown\nLatest: 0.0.1 [stable]\nStatus: update available\n"
       "Installer: https://updates.example/MovarinSetup.exe"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(format_update_status(status), text);
}

// On the console the four line breaks are the layout's own: the server's cannot add a line.
TEST(UpdateStatusFormatTest, ConsoleTextEscapesTheServersValues) {
  AgentUpdateStatusResponse status =
      status_with("1.0\r\nStatus: up to date", "1.2.0", false, false);
  status.latest->channel = "beta\x1b[8m";
  status.latest->installer_url = "https://u.example/a\nInstaller: https://evil.example/x.exe";
  EXPECT_EQ(console_update_status(status),
            "Current: 1.0\\r\\nStatus: up to date\nLatest: 1.2.0 [beta\\u{1b}[8m]\n"
            "Status: update available\n"
            "Installer: https://u.example/a\\nInstaller: https://evil.example/x.exe");
}

TEST(UpdateStatusFormatTest, WithoutReleaseOneLineWhateverTheFlags) {
  AgentUpdateStatusResponse status = status_with("1.0.0", "2.0.0", true, true);
  status.latest.reset();
  EXPECT_EQ(format_update_status(status),
            "No Windows release is configured on the Movarin backend.");
}

}  // namespace
}  // namespace movarin
