#include "gui/text_field.h"

#include <algorithm>

namespace movarin::gui {

namespace {

// The edge of a glyph on one side: its trailing one, or its leading one.
std::size_t edge_of(const VisualLine& line, std::uint32_t glyph, bool trailing) {
  const bool right = line.glyphs[glyph].right_to_left != trailing;
  return glyph + (right ? 1 : 0);
}

bool is_space(char32_t c) {
  return c == U' ' || c == U'\t' || c == 0x00A0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A);
}

}  // namespace

std::size_t caret_edge(const VisualLine& line, std::size_t caret) {
  const std::size_t size = line.glyph_of.size();
  caret = std::min(caret, size);
  // The character before, passing those that have no glyph; else the one after.
  for (std::size_t i = caret; i > 0; --i) {
    const std::uint32_t glyph = line.glyph_of[i - 1];
    if (glyph != VisualLine::kNotDrawn) return edge_of(line, glyph, true);
  }
  for (std::size_t i = caret; i < size; ++i) {
    const std::uint32_t glyph = line.glyph_of[i];
    if (glyph != VisualLine::kNotDrawn) return edge_of(line, glyph, false);
  }
  return line.right_to_left ? line.glyphs.size() : 0;
}

std::size_t caret_at(const VisualLine& line, std::span<const float> edges, float x) {
  const std::size_t count = line.glyphs.size();
  if (count == 0 || edges.size() != count + 1) return 0;
  // The first glyph whose right edge lies past the pointer, or the last one.
  const auto right = std::upper_bound(edges.begin() + 1, edges.end() - 1, x);
  const auto glyph = static_cast<std::size_t>(right - (edges.begin() + 1));
  const VisualGlyph& g = line.glyphs[glyph];
  const bool right_half = x >= (edges[glyph] + edges[glyph + 1]) * 0.5f;
  const bool after = right_half != g.right_to_left;
  return g.logical + (after ? g.count : 0);
}

std::vector<std::pair<std::size_t, std::size_t>> selected_runs(const VisualLine& line,
                                                               std::size_t from, std::size_t to) {
  if (from > to) std::swap(from, to);
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
    const VisualGlyph& g = line.glyphs[i];
    if (g.logical + g.count <= from || g.logical >= to) continue;
    if (!runs.empty() && runs.back().second == i) {
      runs.back().second = i + 1;
    } else {
      runs.emplace_back(i, i + 1);
    }
  }
  return runs;
}

std::pair<std::size_t, std::size_t> word_around(std::u32string_view text, std::size_t at) {
  at = std::min(at, text.size());
  std::size_t begin = at;
  std::size_t end = at;
  while (begin > 0 && !is_space(text[begin - 1])) --begin;
  while (end < text.size() && !is_space(text[end])) ++end;
  return {begin, end};
}

float view_left(std::optional<float> view, float caret_x, float text_width, float box_width,
                bool right_to_left) {
  const float start = right_to_left ? text_width - box_width : 0.0f;
  if (text_width <= box_width) return start;
  float left = view.value_or(start);
  const float step = box_width * 0.25f;
  if (caret_x < left) {
    left = caret_x - step;
  } else if (caret_x > left + box_width) {
    left = caret_x - box_width + step;
  }
  return std::clamp(left, 0.0f, text_width - box_width);
}

}  // namespace movarin::gui
