// Where a text field's caret, selection and pointer land when its text is drawn in visual
// order while it is kept in reading order.
#include "gui/text_field.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/text.h"

namespace movarin::gui {
namespace {

std::string utf8(std::u32string_view codes) {
  std::string out;
  for (const char32_t c : codes) append_utf8(out, c);
  return out;
}

// Glyph edges of a line whose glyphs are each ten wide.
std::vector<float> even_edges(const VisualLine& line) {
  std::vector<float> edges;
  for (std::size_t i = 0; i <= line.glyphs.size(); ++i) edges.push_back(10.0f * float(i));
  return edges;
}

struct CaretCase {
  const char* what;
  std::u32string text;
  // For each caret position in reading order, 0 to size(): the glyph edge it is drawn at,
  // counted from the left.
  std::vector<std::size_t> edges;
};

TEST(TextField, TheCaretStandsAfterTheCharacterBeforeItAsItIsDrawn) {
  const std::vector<CaretCase> cases = {
      {"empty", U"", {0}},
      {"Latin", U"abc", {0, 1, 2, 3}},
      // Drawn from the right: the caret starts at the right edge and moves left.
      {"Hebrew word", U"\u05E9\u05DC\u05D5\u05DD", {4, 3, 2, 1, 0}},
      // "office 123": drawn "123 office"; the digits read left to right inside it, so the
      // caret after the space stands right of them and moves right through them.
      {"Arabic word and digits", U"\u0645\u0643\u062A\u0628 123", {8, 7, 6, 5, 4, 3, 1, 2, 3}},
      // "Open office now": the Arabic word is drawn from its right end, at edge 9.
      {"Arabic word in a Latin sentence",
       U"Open \u0645\u0643\u062A\u0628 now",
       {0, 1, 2, 3, 4, 5, 8, 7, 6, 5, 10, 11, 12, 13}},
      // "peace": lam and alef are one glyph; after either the caret stands left of it.
      {"Arabic lam-alef ligature", U"\u0633\u0644\u0627\u0645", {3, 2, 1, 1, 0}},
      {"Hebrew with Arabic-Indic digits", U"\u05D0\u05D1 \u0661\u0662", {5, 4, 3, 2, 1, 2}},
      // The mark has no glyph: after it the caret stands where it stood before it.
      {"Hebrew with a direction mark", U"\u05D0\u200F\u05D1", {2, 1, 1, 0}},
      // The Hebrew letter is drawn right of the space; the caret after it stands on its left,
      // where the next Hebrew letter goes.
      {"Hebrew after Latin", U"ab \u05D0", {0, 1, 2, 3, 3}},
  };
  for (const CaretCase& c : cases) {
    const VisualLine line = visual_line(c.text);
    // The glyphs are those that visual_order draws.
    std::string storage;
    EXPECT_EQ(line.text(), std::string(visual_order(utf8(c.text), storage))) << c.what;
    std::vector<std::size_t> edges;
    for (std::size_t caret = 0; caret <= c.text.size(); ++caret) {
      edges.push_back(caret_edge(line, caret));
    }
    EXPECT_EQ(edges, c.edges) << c.what;
  }
}

TEST(TextField, ThePointerPlacesTheCaretOnTheNearerSideOfTheGlyphUnderIt) {
  struct PointerCase {
    float x;
    std::size_t caret;
  };
  // "office 123", drawn "123 office": the digits at 0 to 30, the space, then beh to meem.
  const VisualLine mixed = visual_line(U"\u0645\u0643\u062A\u0628 123");
  for (const PointerCase& c : std::vector<PointerCase>{{-5.0f, 5},
                                                       {4.0f, 5},
                                                       {6.0f, 6},
                                                       {29.0f, 8},
                                                       {41.0f, 4},
                                                       {46.0f, 3},
                                                       {79.0f, 0},
                                                       {500.0f, 0}}) {
    EXPECT_EQ(caret_at(mixed, even_edges(mixed), c.x), c.caret) << "at " << c.x;
  }
  // The lam-alef glyph (10 to 20) stands for two characters: its left side is after both.
  const VisualLine ligature = visual_line(U"\u0633\u0644\u0627\u0645");
  EXPECT_EQ(caret_at(ligature, even_edges(ligature), 12.0f), 3u);
  EXPECT_EQ(caret_at(ligature, even_edges(ligature), 18.0f), 1u);
  // Where the pointer puts the caret, the caret is drawn: at each edge of a Hebrew word.
  const VisualLine hebrew = visual_line(U"\u05E9\u05DC\u05D5\u05DD");
  for (std::size_t edge = 0; edge <= 4; ++edge) {
    const float x = std::max(0.0f, 10.0f * float(edge) - 1.0f);
    EXPECT_EQ(caret_edge(hebrew, caret_at(hebrew, even_edges(hebrew), x)), edge);
  }
  EXPECT_EQ(caret_at(visual_line(U""), std::vector<float>{0.0f}, 3.0f), 0u);
}

TEST(TextField, ASelectionInReadingOrderIsDrawnAsTheGlyphsThatShowIt) {
  using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
  // "Open office now": "n", the space and the first two Arabic letters, which stand at the
  // word's right end.
  const VisualLine line = visual_line(U"Open \u0645\u0643\u062A\u0628 now");
  EXPECT_EQ(selected_runs(line, 3, 7), (Runs{{3, 5}, {7, 9}}));
  EXPECT_EQ(selected_runs(line, 7, 3), (Runs{{3, 5}, {7, 9}}));
  EXPECT_EQ(selected_runs(line, 0, 13), (Runs{{0, 13}}));
  EXPECT_EQ(selected_runs(line, 4, 4), Runs{});
  // Half of a ligature selects its glyph.
  EXPECT_EQ(selected_runs(visual_line(U"\u0633\u0644\u0627\u0645"), 2, 3), (Runs{{1, 2}}));
}

TEST(TextField, ADoubleClickTakesTheWordBetweenSpaces) {
  const std::u32string text = U"ab \u0645\u0643  cd";
  EXPECT_EQ(word_around(text, 1), std::make_pair(std::size_t{0}, std::size_t{2}));
  EXPECT_EQ(word_around(text, 3), std::make_pair(std::size_t{3}, std::size_t{5}));
  EXPECT_EQ(word_around(text, 6), std::make_pair(std::size_t{6}, std::size_t{6}));
  EXPECT_EQ(word_around(text, 9), std::make_pair(std::size_t{7}, std::size_t{9}));
  EXPECT_EQ(word_around(text, 50), std::make_pair(std::size_t{7}, std::size_t{9}));
}

TEST(TextField, TheBoxShowsTheLineFromItsStartEdgeAndFollowsTheCaret) {
  struct ViewCase {
    const char* what;
    std::optional<float> before;
    float caret_x, text_width;
    bool right_to_left;
    float view;
  };
  // The box is 100 wide; it scrolls by 25 past the caret.
  for (const ViewCase& c : std::vector<ViewCase>{
           {"fits, left to right", 0.0f, 40.0f, 50.0f, false, 0.0f},
           {"fits, right to left: ends at the box's right edge", std::nullopt, 0.0f, 50.0f, true,
            -50.0f},
           {"longer, left to right: starts at its left end", std::nullopt, 0.0f, 300.0f, false,
            0.0f},
           {"longer, right to left: starts at its right end", std::nullopt, 300.0f, 300.0f, true,
            200.0f},
           {"the caret inside stays put", 120.0f, 150.0f, 300.0f, false, 120.0f},
           {"the caret past the right edge", 0.0f, 250.0f, 300.0f, false, 175.0f},
           {"the caret before the left edge", 200.0f, 150.0f, 300.0f, true, 125.0f},
           {"never past the line's ends", 200.0f, 10.0f, 300.0f, true, 0.0f},
           {"the end of the line at the right edge", 100.0f, 300.0f, 300.0f, false, 200.0f},
       }) {
    EXPECT_FLOAT_EQ(view_left(c.before, c.caret_x, c.text_width, 100.0f, c.right_to_left), c.view)
        << c.what;
  }
}

}  // namespace
}  // namespace movarin::gui
