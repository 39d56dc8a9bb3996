#include "core/text.h"

#include <gtest/gtest.h>

namespace movarin {
namespace {

TEST(TextTest, QuoteEscapesLikeAStringLiteral) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {R"(C:\ProgramData\Movarin\agent)", R"("C:\\ProgramData\\Movarin\\agent")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"tab\tline\nret\r", R"("tab\tline\nret\r")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"Gerät 日本", "\"Gerät 日本\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(quote(text), expected) << text;
}

TEST(TextTest, Utf8Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"ascii", true},
      {"Gerät-ü 日本 😀", true},
      {"\xff", false},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"a\x80", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << quote(text);
}

TEST(TextTest, PathsRoundTripThroughUtf8) {
  const std::string text = "Gerät/日本";
  EXPECT_EQ(path_text(path_from_utf8(text)), text);
}

}  // namespace
}  // namespace movarin
