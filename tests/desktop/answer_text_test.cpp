/*
 * Checks how an answer's text is cut into typed lines. classify_answer reads the lines in order: a
 * ``` fence line switches code mode on or off and yields no line of its own. Outside code, each
 * line takes the first kind whose form it matches. conversation_transcript joins messages under
 * role labels. split_answer cuts the answer into blocks of byte ranges; block_lines reads a block
 * back, and the code mode carries over from the blocks before it.
 */
#include "desktop/answer_text.h"

#include <gtest/gtest.h>

namespace movarin {
namespace {

using Kind = AnswerLine::Kind;

// Line endings in CR LF lose the CR. One to three '#' followed by a space make a heading, and only
// that one space is dropped, so "###  two spaces" keeps a leading space. "#### four" and
// "#nospace" stay plain. A bullet needs "- " or "* ". A numbered line may start with spaces and
// needs ASCII digits then '.' or ')' and a space. The number must fit in 64 bits: "007" reads as 7
// and 18446744073709551615 is accepted. Twenty-one digits, a decimal point or an Arabic-Indic
// digit leave the line plain. Trailing spaces are trimmed, as in "  007. seven  ".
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
  // Leading spaces of code lines are dropped, as in "    Get-Service". A blank line inside a fence
  // is still a Gap, and '#' inside a fence is not a heading. A fence that is never closed keeps
  // the rest of the answer as code.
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
  window.conversation.messages = {{"Why?\nReally", false}, {"Because.", true}};
  // Each message gets "You" or "Movarin", chosen by its flag, on a line of its own. Its lines end
  // with '\n', and a blank line separates the entries.
  EXPECT_EQ(conversation_transcript(window), "You\nWhy?\nReally\n\nMovarin\nBecause.\n");
}

TEST(SplitAnswerTest, BlocksCoverTheAnswerAndKeepEveryLineItsRule) {
  // A fence opened in the first block and closed in a later one, a long line of its own.
  std::string answer = "intro\n```\n";
  for (int i = 0; i < 150; ++i) answer += "  code " + std::to_string(i) + "\n";
  // The line of kLongLine + 10 characters is expected to take a block of its own, which the check
  // on the second-to-last block confirms.
  answer += "```\n- after\n" + std::string(kLongLine + 10, 'x') + "\r\n1) last";
  const std::vector<AnswerBlock> blocks = split_answer(answer);
  ASSERT_GE(blocks.size(), 4u);
  std::size_t at = 0;
  std::vector<AnswerLine> lines;
  for (const AnswerBlock& block : blocks) {
    // The blocks tile the answer with no gap or overlap: each one begins where the previous one
    // ended, and the last one ends at answer.size().
    EXPECT_EQ(block.begin, at);
    EXPECT_LE(block.lines, kBlockLines);
    at = block.end;
    for (const AnswerLineView& line : block_lines(answer, block)) {
      lines.push_back({line.kind, std::string(line.text), line.number});
    }
  }
  EXPECT_EQ(at, answer.size());
  ASSERT_EQ(lines.size(), 154u);
  EXPECT_EQ(lines[0], (AnswerLine{Kind::Plain, "intro", 0}));
  // The fence opened in the first block still marks lines in later blocks as Code, so
  // classification state runs across the block boundaries.
  EXPECT_EQ(lines[1], (AnswerLine{Kind::Code, "code 0", 0}));
  EXPECT_EQ(lines[150], (AnswerLine{Kind::Code, "code 149", 0}));
  EXPECT_EQ(lines[151], (AnswerLine{Kind::Bullet, "after", 0}));
  EXPECT_EQ(lines[152], (AnswerLine{Kind::Plain, std::string(kLongLine + 10, 'x'), 0}));
  EXPECT_EQ(lines[153], (AnswerLine{Kind::Numbered, "last", 1}));
  const AnswerBlock& long_block = blocks[blocks.size() - 2];
  EXPECT_EQ(long_block.lines, 1u);
  // Reading every block in turn gives the same lines as classifying the whole answer at once.
  EXPECT_EQ(lines, classify_answer(answer));
}
}  // namespace
}  // namespace movarin
