// Text in the order it is drawn. Texts are kept in the order they are read (logical order);
// the glyphs of a line go onto the screen from left to right, so a line that holds Arabic or
// Hebrew is reordered by the Unicode bidirectional algorithm first, with its Arabic letters
// in their joined forms (the presentation forms, which the fonts draw without a shaper).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace movarin::gui {

// The direction of a paragraph: that of its first strong letter (Auto lets each line find
// its own), left to right when it has none.
enum class TextDirection { Auto, LeftToRight, RightToLeft };

// True when the text, in paragraphs of its own direction, holds a character that the
// bidirectional algorithm moves, removes or turns: a right-to-left letter, an Arabic-Indic
// digit, a direction mark or an invisible control. Texts without one read from the left and
// are drawn as they are. Costs a look at each byte when the text is ASCII.
bool needs_reordering(std::string_view text);

// The direction of a paragraph (a text without line feeds) as the algorithm resolves it.
TextDirection paragraph_direction(std::string_view paragraph);

// The text in visual order, each of its lines (split at line feeds, which stay) a paragraph of
// `base` direction: Arabic joined, right-to-left runs reversed, mirrored brackets turned,
// marks after their letters and the invisible direction marks left out. A text that needs no
// reordering, in paragraphs that are not right to left, is returned as it is; any other is
// written to `storage` and a view of it returned.
std::string_view visual_order(std::string_view text, std::string& storage,
                              TextDirection base = TextDirection::Auto);

// The order in which the bidirectional algorithm puts the characters of one paragraph (no
// line feeds) on one line: the index, in code points of `paragraph`, of each character from
// left to right, without those the algorithm removes (embeddings, overrides and boundary
// neutrals). Marks keep the algorithm's order; visual_order then puts them after their letters.
std::vector<std::size_t> visual_indices(std::string_view paragraph, TextDirection base);

// One glyph of a line as visual_order draws it, and the characters it stands for.
struct VisualGlyph {
  char32_t code = 0;          // as drawn: a joined form, a mirrored bracket
  std::uint32_t logical = 0;  // its first character, in code points of the line
  std::uint32_t count = 1;    // the characters it stands for: two for a lam-alef ligature
  bool right_to_left = false;
};

// A line (one paragraph) laid out in visual order, with the map between the two orders that
// a text field's caret and selection follow.
struct VisualLine {
  std::vector<VisualGlyph> glyphs;  // left to right
  // For each character in reading order, its glyph; kNotDrawn for those that have none of
  // their own (direction marks and controls).
  std::vector<std::uint32_t> glyph_of;
  bool right_to_left = false;  // the paragraph's direction as resolved

  static constexpr std::uint32_t kNotDrawn = UINT32_MAX;
  std::string text() const;  // the glyphs in UTF-8, what visual_order gives for the line
};

VisualLine visual_line(std::u32string_view line, TextDirection base = TextDirection::Auto);

}  // namespace movarin::gui
