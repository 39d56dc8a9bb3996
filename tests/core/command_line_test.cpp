#include "core/command_line.h"

#include <gtest/gtest.h>

namespace movarin {
namespace {

TEST(CommandLineTest, QuotesOnlyWhatNeedsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"service-run", "service-run"},
      {R"(C:\Program Files\Movarin\movarin-agent.exe)",
       R"("C:\Program Files\Movarin\movarin-agent.exe")"},
      {R"(C:\plain\path.exe)", R"(C:\plain\path.exe)"},
      {"", R"("")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(trailing\ )", R"("trailing\ ")"},
      {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
      {R"(back\\slashes\\)", R"(back\\slashes\\)"},
      {"/VERYSILENT", "/VERYSILENT"},
      {"Gerät 日本", "\"Gerät 日本\""},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
  }
}

TEST(CommandLineTest, JoinsWithSingleSpaces) {
  EXPECT_EQ(windows_command_line({R"(C:\Program Files\x.exe)", "service-run"}),
            R"("C:\Program Files\x.exe" service-run)");
  EXPECT_EQ(windows_command_line({}), "");
}

}  // namespace
}  // namespace movarin
