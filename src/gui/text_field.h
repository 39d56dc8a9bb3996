// Where a one-line text field shows its caret and selection when its text is drawn in visual
// order: the text is kept and edited in reading order, caret positions count code points of
// it (0 before the first character, size() after the last), and these rules, apart from any
// GUI library, place them among the glyphs drawn from left to right.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/bidi.h"

namespace movarin::gui {

// The edge between glyphs (0 left of the first, glyphs.size() right of the last) where the
// caret at `caret` stands: after the character before it, on that character's trailing side
// (its right for left-to-right text, its left for right-to-left), so that the caret follows
// what was just typed; at the start, on the leading side of the first character.
std::size_t caret_edge(const VisualLine& line, std::size_t caret);

// The caret position for a pointer at `x`, given the x of each glyph edge (glyphs.size() + 1
// of them, rising): the side of the glyph under the pointer that is nearer, read in that
// glyph's direction.
std::size_t caret_at(const VisualLine& line, std::span<const float> edges, float x);

// The runs of glyphs, as [first, last) ranges left to right, that show the characters between
// two caret positions (in either order).
std::vector<std::pair<std::size_t, std::size_t>> selected_runs(const VisualLine& line,
                                                               std::size_t from, std::size_t to);

// The word (a run of characters other than spaces) around a caret position, as a range of
// positions; the position itself, empty, between two spaces.
std::pair<std::size_t, std::size_t> word_around(std::u32string_view text, std::size_t at);

// Which part of a line of `text_width` a box of `box_width` shows: the x of the line at the
// box's left edge. A line that fits stands at the box's start edge: the left for a
// left-to-right paragraph, the right for a right-to-left one. A longer line starts there
// too, then scrolls by a quarter of the box when the caret at `caret_x` would leave it.
// `view` is what the box showed before; nullopt when it starts showing the line.
float view_left(std::optional<float> view, float caret_x, float text_width, float box_width,
                bool right_to_left);

}  // namespace movarin::gui
