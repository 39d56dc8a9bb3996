#include "desktop/answer_text.h"

#include <gtest/gtest.h>

namespace movarin {
namespace {

using Kind = AnswerLine::Kind;

TEST(ClassifyAnswerTest, EachLineTakesTheFirstRuleThatApplies) {
  const std::string answer =
      "# Title\r\n"
      "## Section\n"
      "### Detail\n"
      "###  two spaces\n"
      "#### four\n"
      "#nospace\n"
      "\n"
      "- dash\n"
      "* star\n"
      "-dash\n"
      "  007. seven  \n"
      "3) three\n"
      "1.5 is plain\n"
      "123456789012345678901. too big\n"
      "18446744073709551615) max\n"
      "٣. arabic digit\n"
      "plain line\n";
  const std::vector<AnswerLine> expected{
      {Kind::Heading1, "Title", 0},
      {Kind::Heading2, "Section", 0},
      {Kind::Heading3, "Detail", 0},
      {Kind::Heading3, " two spaces", 0},
      {Kind::Plain, "#### four", 0},
      {Kind::Plain, "#nospace", 0},
      {Kind::Gap, "", 0},
      {Kind::Bullet, "dash", 0},
      {Kind::Bullet, "star", 0},
      {Kind::Plain, "-dash", 0},
      {Kind::Numbered, "seven", 7},
      {Kind::Numbered, "three", 3},
      {Kind::Plain, "1.5 is plain", 0},
      {Kind::Plain, "123456789012345678901. too big", 0},
      {Kind::Numbered, "max", 18446744073709551615ull},
      {Kind::Plain, "٣. arabic digit", 0},
      {Kind::Plain, "plain line", 0},
  };
  EXPECT_EQ(classify_answer(answer), expected);
}

TEST(ClassifyAnswerTest, FencesToggleCodeAndBlankLinesStayGaps) {
  const std::string answer =
      "before\n"
      "```powershell\n"
      "    Get-Service\n"
      "\n"
      "# not a heading\n"
      "```\n"
      "after\n"
      "```\n"
      "left open";
  const std::vector<AnswerLine> expected{
      {Kind::Plain, "before", 0}, {Kind::Code, "Get-Service", 0},
      {Kind::Gap, "", 0},         {Kind::Code, "# not a heading", 0},
      {Kind::Plain, "after", 0},  {Kind::Code, "left open", 0},
  };
  EXPECT_EQ(classify_answer(answer), expected);
}

TEST(ClassifyAnswerTest, LineFeedAtTheEndStartsNoLine) {
  EXPECT_EQ(classify_answer("one\n\ntwo\n"),
            (std::vector<AnswerLine>{
                {Kind::Plain, "one", 0}, {Kind::Gap, "", 0}, {Kind::Plain, "two", 0}}));
  EXPECT_TRUE(classify_answer("").empty());
}

TEST(TranscriptTest, RolesAndBlankLinesBetweenEntries) {
  CaptureWindow window;
  EXPECT_EQ(conversation_transcript(window), "");
  window.conversation = {{"Why?\nReally", false}, {"Because.", true}};
  EXPECT_EQ(conversation_transcript(window), "You\nWhy?\nReally\n\nMovarin\nBecause.\n");
}

}  // namespace
}  // namespace movarin
