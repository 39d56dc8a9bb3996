/*
 * Checks that log_settings_from_environment takes colour from NO_COLOR and the log filter from
 * kFilterVariable.
 */
#include "main/log_environment.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace movarin::log {
namespace {

TEST(LogSettingsTest, ColourAndFilterComeFromTheEnvironment) {
  struct Case {
    std::optional<std::string> no_color;
    std::optional<std::string> filter;
    bool colour;
    bool http_info;
  };
  // NO_COLOR unset or empty keeps colour and "1" turns it off. An unparsable filter leaves info
  // logging for kHttp off, while "http_client=info" turns it on.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, false},
      {"", "not a filter!", true, false},
      {"1", "http_client=info", false, true},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env;
    env.set("NO_COLOR", c.no_color).set(std::string(kFilterVariable), c.filter);
    const LogSettings settings = log_settings_from_environment();
    EXPECT_EQ(settings.colour, c.colour);
    EXPECT_EQ(settings.filter.enabled(Level::Info, kHttp), c.http_info);
  }
}

}  // namespace
}  // namespace movarin::log
