// Our split of the command line against the system's own CommandLineToArgvW.
#include <windows.h>

#include "platform/win32/command_line.h"

#include <shellapi.h>

#include <gtest/gtest.h>

namespace movarin::platform::win32 {
namespace {

std::vector<std::wstring> system_split(const std::wstring& line) {
  int count = 0;
  // CommandLineToArgvW returns one block allocated with LocalAlloc, which LocalFree must release;
  // count receives the number of arguments.
  LPWSTR* wide = CommandLineToArgvW(line.c_str(), &count);
  EXPECT_NE(wide, nullptr);
  // The arguments are copied out before the block is freed, since they live inside it.
  std::vector<std::wstring> args(wide, wide + count);
  LocalFree(wide);
  return args;
}

TEST(CommandLineSplit, MatchesTheSystemsSplit) {
  // The lines cover trailing blanks, quoted paths with spaces, text right after a closing quote,
  // tabs, non-ASCII letters, runs of backslashes before quotes, doubled quotes, an unterminated
  // quote, and an unpaired surrogate.
  const wchar_t* const lines[] = {
      L"agent.exe",
      L"agent.exe  ",
      L"\"C:\\Program Files\\Movarin\\agent.exe\" run --once",
      L"\"C:\\a b\\agent.exe\"x y",
      L"C:\\a\\agent.exe\t submit-file\t--image \"C:\\Users\\Zażółć\\shot 1.png\"",
      L"agent.exe a\\\\b \\\\\\\"c \"d e\\\\\" f\\\\\\\\\"g\"",
      L"agent.exe \"\" \"\"\"\" \"a\"\"b\" a\"\"\"b\"\"\"\"c",
      L"agent.exe \"unterminated quote \\",
      L"agent.exe trailing\\ \\\"lone",
      L"agent.exe --prompt \"é \xd83d\xde00 \xd800 x\"",
  };
  for (const wchar_t* line : lines) {
    EXPECT_EQ(split_command_line(line), system_split(line)) << ::testing::PrintToString(line);
  }
  // Checked on its own, since CommandLineToArgvW answers an empty line with the current program's
  // path instead of an empty list.
  EXPECT_TRUE(split_command_line(L"").empty());
}

}  // namespace
}  // namespace movarin::platform::win32
