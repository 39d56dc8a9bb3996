// Answer line classification and the transcript.
#include "desktop/answer_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"

namespace movarin {
namespace {

// "12. text" or "12) text" with a number that fits 64 bits.
bool numbered_item(std::string_view line, AnswerLine& out) {
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0 || digits + 2 > line.size()) return false;
  if ((line[digits] != '.' && line[digits] != ')') || line[digits + 1] != ' ') return false;
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(line[i] - '0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  out = {AnswerLine::Kind::Numbered, std::string(line.substr(digits + 2)), number};
  return true;
}

AnswerLine classify_line(std::string_view line, bool in_code) {
  using Kind = AnswerLine::Kind;
  if (line.empty()) return {Kind::Gap, {}, 0};
  if (in_code) return {Kind::Code, std::string(line), 0};
  if (line.starts_with("### ")) return {Kind::Heading3, std::string(line.substr(4)), 0};
  if (line.starts_with("## ")) return {Kind::Heading2, std::string(line.substr(3)), 0};
  if (line.starts_with("# ")) return {Kind::Heading1, std::string(line.substr(2)), 0};
  if (line.starts_with("- ") || line.starts_with("* ")) {
    return {Kind::Bullet, std::string(line.substr(2)), 0};
  }
  AnswerLine numbered;
  if (numbered_item(line, numbered)) return numbered;
  return {Kind::Plain, std::string(line), 0};
}

}  // namespace

std::vector<AnswerLine> classify_answer(std::string_view answer) {
  std::vector<AnswerLine> lines;
  bool in_code = false;
  while (!answer.empty()) {
    const std::size_t end = answer.find('\n');
    std::string_view line = answer.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
    line = trim_space(line);
    if (line.starts_with("```")) {
      in_code = !in_code;
      continue;
    }
    lines.push_back(classify_line(line, in_code));
  }
  return lines;
}

std::vector<std::string> transcript_entries(const std::vector<ConversationMessage>& messages) {
  std::vector<std::string> entries;
  entries.reserve(messages.size());
  for (const ConversationMessage& message : messages) {
    entries.push_back(
        fmt::format("{}\n{}\n", message.from_assistant ? "Movarin" : "You", message.text));
  }
  return entries;
}

std::string conversation_transcript(const CaptureWindow& window) {
  return fmt::format("{}", fmt::join(transcript_entries(window.conversation), "\n"));
}

}  // namespace movarin
