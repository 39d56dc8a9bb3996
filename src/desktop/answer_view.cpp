// The answer in the conversation, drawn virtualised: only the blocks in view are laid out.
#include "desktop/answer_view.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <span>

#include "gui/fonts.h"

namespace movarin {
namespace {

using gui::CardStyle;
using gui::rgb;
using gui::Rgba;

constexpr CardStyle kCodeFrame = {.stroke = {1.0f, rgb(31, 77, 96)},
                                  .fill = rgb(9, 14, 20),
                                  .corner_radius = 6.0f,
                                  .inner = {10, 10, 8, 8},
                                  .fill_width = true};
constexpr Rgba kMarker = rgb(104, 214, 182);
constexpr gui::TextStyle kCodeText{.size = 13.0f, .colour = rgb(214, 225, 231), .monospace = true};
// Answers up to this size are measured whole at once, so their height is exact from the first
// frame; longer ones are measured a block at a time as they come into view.
constexpr std::size_t kMeasureWhole = 256 * 1024;

gui::TextStyle heading_style(AnswerLine::Kind kind) {
  switch (kind) {
    case AnswerLine::Kind::Heading3:
      return gui::strong(rgb(219, 239, 245), 15.0f);
    case AnswerLine::Kind::Heading2:
      return gui::strong(rgb(236, 247, 250), 17.0f);
    default:
      return gui::strong(rgb(244, 250, 252), 19.0f);
  }
}

// One pass over lines of an answer: it measures them and, with a painter, draws the rows of
// them that lie in the clip rectangle.
struct AnswerPass {
  float left = 0.0f;
  float width = 0.0f;
  Rgba colour;
  gui::Painter* paint = nullptr;
  gui::Rect clip;
  // Whether the block is one long line, whose rows the toolkit keeps between frames.
  bool long_line = false;

  // The rows of a line at `wrap`: wrapped into `own` in each pass but a long line's.
  std::span<const gui::TextRow> rows(std::string_view text, const gui::TextStyle& style, float wrap,
                                     std::vector<gui::TextRow>& own) const {
    if (long_line) return gui::kept_rows(text, style, wrap);
    own = gui::wrap_text(text, style, wrap);
    return own;
  }

  // Draws the rows that show, from `top`, between `x` and `right`: a row of a right-to-left
  // paragraph ends at `right`, where its readers begin. Returns their height.
  float text(std::string_view text, std::span<const gui::TextRow> rows, const gui::TextStyle& style,
             float x, float right, double top) const {
    const float row_height = gui::line_height(style);
    const double height = row_height * static_cast<double>(rows.size());
    if (paint != nullptr && top < clip.max.y && top + height > clip.min.y) {
      const double first = std::max(0.0, std::floor((clip.min.y - top) / row_height));
      const double last = std::ceil((clip.max.y - top) / row_height);
      for (std::size_t i = static_cast<std::size_t>(first);
           i < rows.size() && static_cast<double>(i) < last; ++i) {
        const bool rtl = rows[i].direction == gui::TextDirection::RightToLeft;
        paint->text(
            {rtl ? right : x, static_cast<float>(top + row_height * static_cast<double>(i))},
            rtl ? gui::Anchor::RightTop : gui::Anchor::LeftTop,
            text.substr(rows[i].begin, rows[i].end - rows[i].begin), style, rows[i].direction);
      }
    }
    return static_cast<float>(height);
  }

  // One line, from `top`, with the gaps around it; returns the height it takes.
  float line(const AnswerLineView& line, double top) const {
    using Kind = AnswerLine::Kind;
    const float spacing = gui::item_spacing();
    switch (line.kind) {
      case Kind::Gap:
        return 6.0f;
      case Kind::Code: {
        std::vector<gui::TextRow> own;
        const auto shown = rows(line.text, kCodeText, width - 20.0f, own);
        const float frame = 16.0f + gui::line_height(kCodeText) * static_cast<float>(shown.size());
        if (paint != nullptr && top < clip.max.y && top + frame > clip.min.y) {
          const float y = static_cast<float>(top);
          paint->frame({{left, y}, {left + width, y + frame}}, kCodeFrame);
        }
        text(line.text, shown, kCodeText, left + 10.0f, left + width - 10.0f, top + 8.0f);
        return frame + spacing + 4.0f;
      }
      case Kind::Heading3:
      case Kind::Heading2:
      case Kind::Heading1: {
        const float before = line.kind == Kind::Heading3 ? 2.0f : 4.0f;
        const gui::TextStyle style = heading_style(line.kind);
        std::vector<gui::TextRow> own;
        return before +
               text(line.text, rows(line.text, style, width, own), style, left, left + width,
                    top + before) +
               spacing + 4.0f;
      }
      case Kind::Bullet:
      case Kind::Numbered: {
        const std::string marker =
            line.kind == Kind::Bullet ? std::string("•") : fmt::format("{}.", line.number);
        const gui::TextStyle marker_style =
            gui::strong(kMarker, line.kind == Kind::Bullet ? 15.0f : 14.0f);
        const gui::TextStyle body = gui::sized(14.0f, colour);
        const float indent = gui::text_size(marker, marker_style).x + gui::item_spacing_x();
        std::vector<gui::TextRow> own;
        const auto shown = rows(line.text, body, std::max(1.0f, width - indent), own);
        const float text_height = gui::line_height(body) * static_cast<float>(shown.size());
        const float marker_height = gui::line_height(marker_style);
        // Centred in the row, as the items of every row are. An item of a right-to-left list
        // has its marker at the right, and the marker reads in the item's direction.
        const float row = std::max(text_height, marker_height);
        const gui::TextDirection direction =
            shown.empty() ? gui::paragraph_direction(line.text) : shown.front().direction;
        const bool rtl = direction == gui::TextDirection::RightToLeft;
        if (paint != nullptr && top < clip.max.y && top + row > clip.min.y) {
          paint->text(
              {rtl ? left + width : left, static_cast<float>(top) + (row - marker_height) * 0.5f},
              rtl ? gui::Anchor::RightTop : gui::Anchor::LeftTop, marker, marker_style, direction);
        }
        const float text_top = static_cast<float>(top) + (row - text_height) * 0.5f;
        if (rtl) {
          text(line.text, shown, body, left, left + width - indent, text_top);
        } else {
          text(line.text, shown, body, left + indent, left + width, text_top);
        }
        return row + spacing + 2.0f;
      }
      case Kind::Plain: {
        const gui::TextStyle body = gui::sized(14.0f, colour);
        std::vector<gui::TextRow> own;
        return text(line.text, rows(line.text, body, width, own), body, left, left + width, top) +
               spacing + 2.0f;
      }
    }
    return 0.0f;
  }
};

// A guess at a block's height before it was measured: a row per line, or the rows a long
// line would take at an average glyph width.
float estimated_height(const AnswerBlock& block, float width) {
  const std::size_t bytes = block.end - block.begin;
  if (block.lines == 1 && bytes > kLongLine) {
    const double rows = std::ceil(static_cast<double>(bytes) * 7.0 / std::max(1.0f, width));
    return static_cast<float>(rows * 14.0 + 6.0 + gui::item_spacing());
  }
  return static_cast<float>(block.lines) * (14.0f + 6.0f);
}

std::string ends_of(std::string_view text) {
  constexpr std::size_t kEnd = 64;
  if (text.size() <= 2 * kEnd) return std::string(text);
  return std::string(text.substr(0, kEnd)) + std::string(text.substr(text.size() - kEnd));
}

}  // namespace

void render_answer(AnswerView& view, std::string_view answer, gui::Rgba text_colour) {
  const gui::Rect area = gui::available_rect();
  const float width = std::max(1.0f, area.width());
  if (view.data != answer.data() || view.size != answer.size() || view.ends != ends_of(answer)) {
    view = {};
    view.data = answer.data();
    view.size = answer.size();
    view.ends = ends_of(answer);
    view.blocks = split_answer(answer);
  }
  if (view.width != width || view.atlas != gui::atlas_generation()) {
    view.width = width;
    view.atlas = gui::atlas_generation();
    view.heights.assign(view.blocks.size(), -1.0f);
  }
  const gui::Rect clip = gui::visible_rect();
  gui::Painter paint(clip);
  AnswerPass pass{.left = area.min.x, .width = width, .colour = text_colour, .clip = clip};
  const bool measure_whole = answer.size() <= kMeasureWhole;
  const auto lay_out = [&](std::size_t b, double top, bool draw) {
    const AnswerBlock& block = view.blocks[b];
    const std::vector<AnswerLineView> lines = block_lines(answer, block);
    const bool long_line = block.lines == 1 && block.end - block.begin > kLongLine;
    pass.long_line = long_line && lines.size() == 1;
    pass.paint = draw ? &paint : nullptr;
    double y = top;
    for (const AnswerLineView& line : lines) y += pass.line(line, y);
    return static_cast<float>(y - top);
  };
  // Offsets from the top in double: the sum of many rows' heights outgrows a float's steps.
  double y = 0.0;
  for (std::size_t b = 0; b < view.blocks.size(); ++b) {
    const double top = area.min.y + y;
    float& height = view.heights[b];
    const bool may_show =
        top < clip.max.y &&
        (height < 0.0f ? top + estimated_height(view.blocks[b], width) : top + height) > clip.min.y;
    if (height < 0.0f && (may_show || measure_whole)) height = lay_out(b, top, false);
    if (height >= 0.0f && top < clip.max.y && top + height > clip.min.y) lay_out(b, top, true);
    y += height >= 0.0f ? height : estimated_height(view.blocks[b], width);
  }
  gui::space(static_cast<float>(y));
}

}  // namespace movarin
