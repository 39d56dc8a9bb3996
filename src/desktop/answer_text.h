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

std::vector<std::string> transcript_entries(const std::vector<ConversationMessage>& messages);
std::string conversation_transcript(const CaptureWindow& window);

}  // namespace movarin
