// Text in the order it is drawn. Texts are kept in the order they are read (logical order);
// the glyphs of a line go onto the screen from left to right, so a line that holds Arabic or
// Hebrew is reordered by the Unicode bidirectional algorithm first, with its Arabic letters
// in their joined forms (the presentation forms, which the fonts draw without a shaper).
#pragma once

#include <cstddef>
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

}  // namespace movarin::gui
