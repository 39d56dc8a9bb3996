// The answer as the capture window draws it, line by line (code fences, headings, bullets,
// numbered items, gaps, plain lines), and the conversation as plain text for the clipboard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/capture_window.h"

namespace movarin {

struct AnswerLine {
  enum class Kind { Gap, Code, Heading3, Heading2, Heading1, Bullet, Numbered, Plain };
  Kind kind = Kind::Plain;
  std::string text;          // what is drawn, markers removed
  std::uint64_t number = 0;  // the item's number, Numbered only

  bool operator==(const AnswerLine&) const = default;
};

// What each line of the answer becomes; fence lines draw nothing and are left out.
std::vector<AnswerLine> classify_answer(std::string_view answer);

// A run of whole lines of an answer, the unit in which a long answer is measured and drawn:
// up to kBlockLines lines and about kBlockBytes bytes, or one long line on its own. Blocks
// are found in one pass and hold no text, so an answer of any size is split once and then
// drawn a block at a time.
struct AnswerBlock {
  std::size_t begin = 0;    // the first byte of its first line
  std::size_t end = 0;      // past its last line and that line's line feed
  std::uint32_t lines = 0;  // lines of the answer in it, fence lines included
  bool in_code = false;     // whether its first line lies inside a code block

  bool operator==(const AnswerBlock&) const = default;
};
inline constexpr std::uint32_t kBlockLines = 64;
inline constexpr std::size_t kBlockBytes = 16 * 1024;
// A line longer than this makes a block of its own.
inline constexpr std::size_t kLongLine = 4096;

std::vector<AnswerBlock> split_answer(std::string_view answer);

// One line of a block as drawn; its text lies in the answer.
struct AnswerLineView {
  AnswerLine::Kind kind = AnswerLine::Kind::Plain;
  std::string_view text;
  std::uint64_t number = 0;
};
// The lines of the block that draw something, in order.
std::vector<AnswerLineView> block_lines(std::string_view answer, const AnswerBlock& block);

std::vector<std::string> transcript_entries(const std::vector<ConversationMessage>& messages);
std::string conversation_transcript(const CaptureWindow& window);

}  // namespace movarin
