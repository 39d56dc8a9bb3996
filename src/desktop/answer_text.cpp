// Answer line classification, the split of an answer into blocks, and the transcript.
#include "desktop/answer_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"

namespace movarin {
namespace {

// "12. text" or "12) text" with a number that fits 64 bits.
bool numbered_item(std::string_view line, AnswerLineView& out) {
  // Counts the leading digits, then needs a '.' or ')' and a space right after them: "12. text"
  // gives digits 2, number 12 and the text "text", while "12." alone or "x1." is not an item.
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0 || digits + 2 > line.size()) return false;
  if ((line[digits] != '.' && line[digits] != ')') || line[digits + 1] != ' ') return false;
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(line[i] - '0');
    // Stops before number * 10 + digit would pass UINT64_MAX, so a longer number leaves the line
    // Plain instead of wrapping around.
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  out = {AnswerLine::Kind::Numbered, line.substr(digits + 2), number};
  return true;
}

// An empty line is a Gap even inside a code block. Every other line inside one is Code as it
// stands, so markers such as "# " in code are not read as headings.
AnswerLineView classify_line(std::string_view line, bool in_code) {
  using Kind = AnswerLine::Kind;
  if (line.empty()) return {Kind::Gap, {}, 0};
  if (in_code) return {Kind::Code, line, 0};
  if (line.starts_with("### ")) return {Kind::Heading3, line.substr(4), 0};
  if (line.starts_with("## ")) return {Kind::Heading2, line.substr(3), 0};
  if (line.starts_with("# ")) return {Kind::Heading1, line.substr(2), 0};
  if (line.starts_with("- ") || line.starts_with("* ")) return {Kind::Bullet, line.substr(2), 0};
  AnswerLineView numbered;
  if (numbered_item(line, numbered)) return numbered;
  return {Kind::Plain, line, 0};
}

// One line of the answer from `at`, which ends at the next line feed or at `limit`: its
// trimmed content and where the line after it starts.
struct RawLine {
  std::string_view trimmed;
  std::size_t next = 0;
};
// The search for the line feed is cut at `limit`, so a line never runs past the end of its block.
// A line with no line feed ends at `limit`, and the next line starts there too.
RawLine next_line(std::string_view text, std::size_t at, std::size_t limit) {
  const std::size_t newline = text.substr(0, limit).find('\n', at);
  const std::size_t end = newline == std::string_view::npos ? limit : newline;
  std::string_view line = text.substr(at, end - at);
  if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return {trim_space(line), newline == std::string_view::npos ? limit : newline + 1};
}

bool is_fence(std::string_view trimmed) {
  return trimmed.starts_with("```");
}

}  // namespace

// Cuts the answer at line starts into blocks of at most kBlockLines lines, starting a new block
// once kBlockBytes bytes have gone by. Each block keeps whether it starts inside a code fence, so
// block_lines can read any block alone.
std::vector<AnswerBlock> split_answer(std::string_view answer) {
  std::vector<AnswerBlock> blocks;
  AnswerBlock block;
  bool in_code = false;
  const auto close = [&](std::size_t at) {
    if (block.lines == 0) return;
    block.end = at;
    blocks.push_back(block);
    // The next block takes the fence state as it is here, before the line at `at` can toggle it;
    // block_lines then toggles it again when it reaches that fence line.
    block = {at, at, 0, in_code};
  };
  std::size_t at = 0;
  while (at < answer.size()) {
    const RawLine line = next_line(answer, at, answer.size());
    const bool long_line = line.next - at > kLongLine;
    // The limits are checked before the line is counted, so they apply to the lines already in the
    // block. A line longer than kLongLine also closes the block before it.
    if (long_line || block.lines >= kBlockLines || at - block.begin >= kBlockBytes) close(at);
    if (is_fence(line.trimmed)) in_code = !in_code;
    ++block.lines;
    at = line.next;
    // Closing again right after a long line gives that line a block of its own.
    if (long_line) close(at);
  }
  // Keeps the lines left after the loop; an empty answer gives no blocks.
  close(answer.size());
  return blocks;
}

std::vector<AnswerLineView> block_lines(std::string_view answer, const AnswerBlock& block) {
  std::vector<AnswerLineView> lines;
  lines.reserve(block.lines);
  bool in_code = block.in_code;
  std::size_t at = block.begin;
  // Fence lines toggle the code state and add no entry, so a block can give fewer views than its
  // line count.
  for (std::uint32_t i = 0; i < block.lines && at < block.end; ++i) {
    RawLine line;
    if (i + 1 == block.lines) {
      // The last line ends with the block, which spares a search through a long line.
      std::string_view rest = answer.substr(at, block.end - at);
      if (rest.ends_with('\n')) {
        rest.remove_suffix(1);
        if (rest.ends_with('\r')) rest.remove_suffix(1);
      }
      // Only the one line feed that ends the block, and a carriage return before it, are cut
      // before trimming.
      line = {trim_space(rest), block.end};
    } else {
      line = next_line(answer, at, block.end);
    }
    at = line.next;
    if (is_fence(line.trimmed)) {
      in_code = !in_code;
      continue;
    }
    lines.push_back(classify_line(line.trimmed, in_code));
  }
  return lines;
}

std::vector<AnswerLine> classify_answer(std::string_view answer) {
  std::vector<AnswerLine> lines;
  for (const AnswerBlock& block : split_answer(answer)) {
    for (const AnswerLineView& line : block_lines(answer, block)) {
      lines.push_back({line.kind, std::string(line.text), line.number});
    }
  }
  return lines;
}

std::vector<std::string> transcript_entries(const std::vector<ConversationMessage>& messages) {
  std::vector<std::string> entries;
  entries.reserve(messages.size());
  for (const ConversationMessage& message : messages) {
    // Each entry is the speaker, then the text, then a line feed.
    entries.push_back(
        fmt::format("{}\n{}\n", message.from_assistant ? "Movarin" : "You", message.text));
  }
  return entries;
}

std::string conversation_transcript(const CaptureWindow& window) {
  // Joining with a line feed leaves a blank line between entries: "You\nhi\n\nMovarin\nhello\n".
  return fmt::format("{}", fmt::join(transcript_entries(window.conversation.messages), "\n"));
}

}  // namespace movarin
