// The answer of the conversation, split into blocks once and drawn a block at a time: an
// answer of tens of megabytes costs a frame no more than the part of it in view.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/answer_text.h"
#include "gui/toolkit.h"

namespace movarin {

// What an answer's drawing keeps between frames: the answer split into blocks once while its
// text stays the same, and each block's height at the width it was measured at.
struct AnswerView {
  const char* data = nullptr;
  std::size_t size = 0;
  std::string ends;  // the text's first and last bytes, to tell a text reusing the buffer
  std::vector<AnswerBlock> blocks;
  std::vector<float> heights;  // negative where not measured at `width` yet
  float width = -1.0f;
  std::uint64_t atlas = 0;  // the font atlas the heights were measured with
};

// Draws the answer at the cursor, laying out only the blocks that show.
void render_answer(AnswerView& view, std::string_view answer, gui::Rgba text_colour);

}  // namespace movarin
