// The arithmetic of the toolkit's layouts, apart from any GUI library so that it can be
// tested without a window.
#pragma once

#include <span>
#include <vector>

#include "gui/geometry.h"

namespace movarin::gui {

// Left edges of items laid out from `right_edge` leftwards, in the order given: the first
// item ends at the right edge, each next one ends `spacing` left of the previous one.
std::vector<float> right_to_left_positions(float right_edge, std::span<const float> widths,
                                           float spacing);

// Whether an item of `width` that would start at `x` moves to the next line of a wrapping
// row whose right edge is `right`. The first item of a line always stays.
bool moves_to_next_line(float x, float right, float width, bool first_of_line);

// Line number of each item of a wrapping row that starts at `left` and may not pass
// `right`: an item that does not fit moves to the next line, unless it is the first of its
// line (an item wider than the row keeps a line of its own).
std::vector<int> wrap_lines(float left, float right, std::span<const float> widths, float spacing);

// The top of an item of `item_height` centred in a line of `line_height` that starts at
// `line_top`; an item taller than the line starts at its top.
float centred_top(float line_top, float line_height, float item_height);

// The height of a scroll area that shrinks to its content: the content's height, limited
// to `max_height`.
float shrunk_height(float content_height, float max_height);

enum class Anchor {
  LeftTop,
  CenterTop,
  RightTop,
  LeftCenter,
  Center,
  RightCenter,
  LeftBottom,
  CenterBottom,
  RightBottom
};

// The box of `size` placed so that its point named by `anchor` lies at `at`.
Rect anchored_rect(Vec2 at, Anchor anchor, Vec2 size);

}  // namespace movarin::gui
