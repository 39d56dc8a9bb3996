// Where paragraphs stand in their boxes, read from the vertices of frames laid out without a
// window: a right-to-left paragraph (by its first strong letter) ends at the right edge of
// the space it has, a left-to-right one starts at the left edge, as before.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "gui/toolkit.h"
#include "support/headless_frame.h"

namespace movarin::gui {
namespace {

using testing::HeadlessFrame;

const std::string kHebrew = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";  // shalom olam
const std::string kArabic = "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645";
// Where a glyph's ink may stop short of its advance.
constexpr float kBearing = 3.0f;

class TextAlign : public ::testing::Test {
 protected:
  HeadlessFrame frame_{{600.0f, 400.0f}};
};

struct PlacementCase {
  const char* what;
  std::string text;
  bool right_to_left;
};

TEST_F(TextAlign, WrappedLabelsStandOnTheSideTheirParagraphReadsFrom) {
  ASSERT_TRUE(frame_.loaded());
  const std::vector<PlacementCase> cases = {
      {"Hebrew", kHebrew, true},
      {"Arabic", kArabic, true},
      {"Hebrew beginning with digits", "12 " + kHebrew + " abc", true},
      {"Latin and digits before Hebrew", "12 abc " + kHebrew, false},
      {"Latin", "hello world", false},
      {"Latin holding a Hebrew word", "hello " + kHebrew + " world", false},
      {"Arabic-Indic digits alone", "\u0661\u0662 \u0663", false},
  };
  const auto colour = [](std::size_t i) { return rgb(10, 20, static_cast<std::uint8_t>(100 + i)); };
  frame_.draw([&] {
    for (std::size_t i = 0; i < cases.size(); ++i)
      wrapped_label(cases[i].text, coloured(colour(i)));
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const HeadlessFrame::Extent e = frame_.extent(colour(i));
    ASSERT_TRUE(e.found());
    if (cases[i].right_to_left) {
      EXPECT_LE(e.max_x, frame_.right() + 0.01f);
      EXPECT_GE(e.max_x, frame_.right() - kBearing);
      EXPECT_GT(e.min_x, frame_.left() + 300.0f);
    } else {
      EXPECT_GE(e.min_x, frame_.left() - 1.0f);
      EXPECT_LE(e.min_x, frame_.left() + kBearing);
      EXPECT_LT(e.max_x, frame_.right() - 300.0f);
    }
  }
}

// Each line of a text is a paragraph of its own direction, and each row of a wrapped
// right-to-left paragraph ends at the right edge, the one that holds only Latin and digits
// too, which reads from the right as well ("1(a)" as "(a)1").
TEST_F(TextAlign, EachRowTakesTheSideOfItsParagraph) {
  ASSERT_TRUE(frame_.loaded());
  const Rgba colour = rgb(10, 20, 30);
  const std::string words = kHebrew + " " + kHebrew + " " + kHebrew;
  const std::string text = words + " 1(a)\nhello " + kHebrew;
  float top = 0.0f;
  float row = 0.0f;
  std::vector<TextRow> rows;
  frame_.draw([&] {
    top = available_rect().min.y;
    row = line_height();
    rows = wrap_text(text, {}, text_size(words).x + 1.0f);
    column(text_size(words).x + 1.0f, [&] { wrapped_label(text, coloured(colour)); });
  });
  ASSERT_EQ(rows.size(), 3u);
  const float right = frame_.left() + text_size(words).x + 1.0f;
  // A glyph's box lies within its row; the rows' shared edges are left out.
  const auto row_extent = [&](int i) {
    return frame_.extent(colour, top + row * float(i) + 0.5f, top + row * float(i + 1) - 0.5f);
  };
  for (const int i : {0, 1}) {
    SCOPED_TRACE(i);
    EXPECT_GE(row_extent(i).max_x, right - kBearing);
  }
  EXPECT_GT(row_extent(1).min_x, frame_.left() + 20.0f) << "the short row stands at the right";
  EXPECT_LE(row_extent(2).min_x, frame_.left() + kBearing);
  std::string storage;
  EXPECT_EQ(visual_order("1(a)", storage, rows[1].direction), "(a)1");
}

// In a row, and in a card that stands in a row and takes its width from its content, a
// right-to-left label ends where its own widest row does: it does not push what follows to
// the row's end. A card of the whole width puts it at the card's right edge.
TEST_F(TextAlign, InARowARightToLeftLabelKeepsItsOwnWidth) {
  ASSERT_TRUE(frame_.loaded());
  const Rgba in_row = rgb(10, 20, 31);
  const Rgba in_chip = rgb(10, 20, 32);
  const Rgba after = rgb(10, 20, 33);
  const Rgba in_card = rgb(10, 20, 34);
  const CardStyle chip{.fill = rgb(1, 1, 1), .inner = Margin::same(4)};
  const CardStyle wide{.fill = rgb(1, 1, 1), .inner = Margin::same(10), .fill_width = true};
  frame_.draw([&] {
    row([&] {
      label("Status");
      wrapped_label(kHebrew, coloured(in_row));
      card(chip, [&] { wrapped_label(kArabic, coloured(in_chip)); });
      label("after", coloured(after));
    });
    card(wide, [&] { wrapped_label(kHebrew, coloured(in_card)); });
  });
  const HeadlessFrame::Extent label_in_row = frame_.extent(in_row);
  const HeadlessFrame::Extent label_in_chip = frame_.extent(in_chip);
  const HeadlessFrame::Extent following = frame_.extent(after);
  ASSERT_TRUE(label_in_row.found() && label_in_chip.found() && following.found());
  EXPECT_LT(label_in_row.max_x, label_in_chip.min_x);
  EXPECT_LT(label_in_chip.max_x, following.min_x);
  EXPECT_LT(following.max_x, frame_.left() + 400.0f) << "the row holds its items together";
  const HeadlessFrame::Extent card_label = frame_.extent(in_card);
  EXPECT_LE(card_label.max_x, frame_.right() - 10.0f + 0.01f);
  EXPECT_GE(card_label.max_x, frame_.right() - 10.0f - kBearing);
}

// A text field that is not being edited shows a right-to-left text from its right edge, inside
// its padding; a left-to-right one from its left edge.
TEST_F(TextAlign, ATextFieldShowsARightToLeftValueFromItsRightEdge) {
  ASSERT_TRUE(frame_.loaded());
  Theme theme = dark_theme();
  const Rgba value_colour = rgb(10, 20, 40);
  theme.text_override = value_colour;
  for (const auto& [value, right_to_left] : std::vector<std::pair<std::string, bool>>{
           {kHebrew, true}, {kArabic + " 12", true}, {"Support Desk 01", false}}) {
    SCOPED_TRACE(value);
    std::string text = value;
    Rect field;
    frame_.draw([&] {
      apply_theme(theme);
      text_edit(text, "hint");
      field = last_item_rect();
    });
    const float padding = 6.0f;  // the fields' inner margin
    const HeadlessFrame::Extent e = frame_.extent(value_colour, field.min.y, field.max.y);
    ASSERT_TRUE(e.found());
    if (right_to_left) {
      EXPECT_LE(e.max_x, field.max.x - padding + 0.01f);
      EXPECT_GE(e.max_x, field.max.x - padding - kBearing);
    } else {
      EXPECT_LE(e.min_x, field.min.x + padding + kBearing);
    }
    EXPECT_EQ(text, value) << "drawing changes nothing";
  }
}

// The focus mark around the widget that has the keyboard's focus, and a text field's fill and
// outline, lie on whole pixels at 150 %: their full colour reaches the centres of the
// outermost pixels they cover, and no further.
TEST(FocusMark, AndFieldOutlinesLieOnWholePixelsAt150Percent) {
  constexpr float kScale = 1.5f;
  HeadlessFrame frame({400.0f, 200.0f}, kScale);
  ASSERT_TRUE(frame.loaded());
  Theme theme = dark_theme();
  const Rgba mark = rgb(250, 1, 2);
  const Rgba field_edge = rgb(3, 250, 4);
  const Rgba field_fill = rgb(5, 6, 250);
  theme.selection_stroke = {1.0f, mark};
  theme.noninteractive.bg_stroke = {1.0f, field_edge};
  theme.extreme_bg = field_fill;
  std::string value = "text";
  for (const bool focus_field : {false, true}) {
    SCOPED_TRACE(focus_field ? "text field" : "button");
    frame.draw([&] {
      apply_theme(theme);
      // Off whole pixels: 1.3 points are 1.95 pixels.
      space(1.3f);
      row([&] {
        label("x");
        button("Press");
        text_edit(value, "hint", 120.5f);
      });
      // The focus goes where the keyboard would put it, its mark shown from the next frame.
      ImGui::PushID(&value);
      const ImGuiID field = ImGui::GetID("##edit");
      ImGui::PopID();
      ImGui::SetFocusID(focus_field ? field : ImGui::GetID("Press"), ImGui::GetCurrentWindow());
      ImGui::GetCurrentContext()->NavDisableHighlight = false;
    });
    for (const Rgba colour : {mark, field_edge, field_fill}) {
      SCOPED_TRACE(::testing::PrintToString(std::vector<int>{colour.r, colour.g, colour.b}));
      const HeadlessFrame::Extent e = frame.extent(colour);
      ASSERT_TRUE(e.found());
      for (const float at : {e.min_x, e.max_x, e.min_y, e.max_y}) {
        const float halves = at * kScale * 2.0f;
        EXPECT_NEAR(halves, std::round(halves), 0.01f) << at;
      }
    }
  }
}

}  // namespace
}  // namespace movarin::gui
