// The tray's icon, tooltip, menu and the text of a failed launch.
#include "tray/tray.h"

#include <gtest/gtest.h>
#include <map>

namespace movarin {
namespace {

using Rgba = std::array<int, 4>;

// The mark by its rows, as a designer would describe it: first and last column of each row.
const std::map<int, std::pair<int, int>> kMarkRows = {
    {13, {16, 22}}, {14, {15, 22}}, {15, {14, 22}}, {16, {15, 22}}, {17, {16, 22}}};

Rgba expected_pixel(int x, int y) {
  if (x < 4 || x > 27 || y < 4 || y > 27) return {9, 14, 20, 0};
  if (x < 9 || x > 22 || y < 9 || y > 22) return {43, 204, 163, 255};
  const auto row = kMarkRows.find(y);
  if (row != kMarkRows.end() && x >= row->second.first && x <= row->second.second)
    return {163, 255, 231, 255};
  return {9, 14, 20, 255};
}

TEST(TrayIcon, EveryPixelFollowsTheFrameAndMark) {
  const auto pixels = tray_icon_pixels();
  int wrong = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::size_t at = (std::size_t(y) * 32 + x) * 4;
      const Rgba actual{pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
      if (actual != expected_pixel(x, y)) {
        ++wrong;
        ADD_FAILURE() << "pixel x=" << x << " y=" << y;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(TrayIcon, TheFacilityAcceptsTheIconAndRejectsAShortBuffer) {
  const auto pixels = tray_icon_pixels();
  EXPECT_TRUE(platform::make_tray_image(pixels).has_value());
  const auto short_image = platform::make_tray_image(std::span(pixels).first(4092));
  ASSERT_FALSE(short_image.has_value());
}

TEST(TrayTooltip, ShowsTheDeviceOrTheNoticeAndTheServiceState) {
  StoredAgentConfig config;
  config.organization_name = "Acme Clinics";
  config.device_name = "Front Desk";
  const Result<StoredAgentConfig> enrolled = config;
  const Result<StoredAgentConfig> missing = fail("Unable to read config.json");
  const Result<std::string> running = std::string("Running");
  const Result<std::string> absent = fail("Unable to open the Movarin Windows service.");

  EXPECT_EQ(tray_tooltip(running, enrolled),
            "Movarin\nAcme Clinics \u00b7 Front Desk\nService: Running");
  EXPECT_EQ(tray_tooltip(absent, enrolled),
            "Movarin\nAcme Clinics \xC2\xB7 Front Desk\nService: Not installed");
  EXPECT_EQ(tray_tooltip(absent, missing),
            "Movarin\nDevice not registered yet\nService: Not installed");
}

TEST(TrayMenu, HasTheItemsAndSeparatorsInOrder) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"open", "Open Movarin"},
      {"capture", "Capture And Ask"},
      {"", ""},
      {"sync", "Run Sync Now"},
      {"start_service", "Start Background Service"},
      {"stop_service", "Stop Background Service"},
      {"", ""},
      {"open_config", "Open Config Folder"},
      {"", ""},
      {"quit", "Quit Tray"}};
  const auto menu = tray_menu();
  ASSERT_EQ(menu.size(), expected.size());
  for (std::size_t i = 0; i < menu.size(); ++i) {
    if (expected[i].first.empty()) {
      EXPECT_TRUE(std::holds_alternative<platform::TrayMenuSeparator>(menu[i])) << i;
      continue;
    }
    const auto* item = std::get_if<platform::TrayMenuItem>(&menu[i]);
    ASSERT_NE(item, nullptr) << i;
    EXPECT_EQ(item->id, expected[i].first);
    EXPECT_EQ(item->label, expected[i].second);
    EXPECT_TRUE(item->enabled);
  }
}

TEST(LaunchSelf, NamesTheArgumentsInListForm) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "[]"},
      {{"run", "--once"}, R"(["run", "--once"])"},
      {{"service", "start"}, R"(["service", "start"])"},
      {{R"(say "hi")", R"(C:\tmp\)"}, R"(["say \"hi\"", "C:\\tmp\\"])"},
      {{""}, R"([""])"}};
  for (const auto& [args, text] : cases) EXPECT_EQ(argument_list_text(args), text);
}

}  // namespace
}  // namespace movarin
