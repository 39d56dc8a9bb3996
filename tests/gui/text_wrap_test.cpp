// Wrapping of texts of any size and shape, with the embedded fonts in a GUI context of its
// own (no window needed).
#include <imgui.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <span>
#include <string>

#include "gui/fonts.h"
#include "gui/toolkit.h"

namespace movarin::gui {
namespace {

class TextWrapTest : public ::testing::Test {
 protected:
  TextWrapTest() : context_(ImGui::CreateContext()) { EXPECT_TRUE(load_fonts(1.0f)); }
  ~TextWrapTest() override { ImGui::DestroyContext(context_); }

  ImGuiContext* context_;
};

std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += piece;
  return text;
}

TEST_F(TextWrapTest, RowsCoverTheTextInOrderAndFitTheWidth) {
  constexpr float kWidth = 120.0f;
  const std::string cases[] = {
      "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu",
      std::string(5000, 'x'),           // one word far wider than a row
      "line one\n\nline three\n",       // empty lines are rows too
      std::string(50000, '\x80'),       // bytes that start no character
      repeated("\xE2\x80\x8D", 30000),  // joiners without any width
      repeated("word\t", 20000) + "end",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::vector<TextRow> rows = wrap_text(text, {}, kWidth);
    ASSERT_FALSE(rows.empty());
    std::size_t at = 0;
    for (const TextRow& row : rows) {
      // Between rows only the blanks and line feed where the text was broken.
      for (; at < row.begin; ++at) {
        ASSERT_TRUE(text[at] == ' ' || text[at] == '\t' || text[at] == '\n') << at;
      }
      ASSERT_LE(row.begin, row.end);
      ASSERT_LE(row.end - row.begin, kRowLimit + 4);
      const std::string_view shown = std::string_view(text).substr(row.begin, row.end - row.begin);
      if (shown.size() > 4) {
        EXPECT_LE(text_size(shown).x, kWidth + 0.5f) << row.begin;
      }
      at = row.end;
    }
    for (; at < text.size(); ++at) ASSERT_TRUE(text[at] == '\n' || text[at] == ' ');
  }
  EXPECT_EQ(wrap_text("", {}, kWidth).size(), 1u);
  EXPECT_EQ(wrap_text("line one\n\nline three\n", {}, 1000.0f).size(), 4u);
}

// An opening quotation mark stays with the word it opens: a quoted path wider than a row
// starts on a row of its own, and is cut where the row ends, never leaving the mark behind.
TEST_F(TextWrapTest, AnOpeningQuoteStaysWithItsWord) {
  const std::string path = "\"/var/lib/movarin-agent/" + std::string(60, 'd') + "/history.json\"";
  const std::string fits = "\"history.json\"";
  const struct {
    std::string text;
    float width;
  } cases[] = {
      {"could not read " + path + ".", 160.0f},
      {path + " at the start", 160.0f},
      {"open " + fits + " now", text_size("open \"history.js").x},
      {"a \"" + std::string(2000, 'x') + "\"", 90.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const std::vector<TextRow> rows = wrap_text(c.text, {}, c.width);
    std::string joined;
    for (const TextRow& row : rows) {
      const std::string_view shown =
          std::string_view(c.text).substr(row.begin, row.end - row.begin);
      ASSERT_FALSE(shown.empty());
      const bool opening =
          shown.back() == '"' && (shown.size() == 1 || shown[shown.size() - 2] == ' ');
      EXPECT_FALSE(opening && row.end < c.text.size()) << "row " << shown;
      EXPECT_LE(text_size(shown).x, c.width + 0.5f) << shown;
      joined += shown;
    }
    std::string spaceless = c.text;
    std::erase(spaceless, ' ');
    std::erase(joined, ' ');
    EXPECT_EQ(joined, spaceless);
  }
}

// A paragraph is broken in reading order and each row drawn in the paragraph's direction:
// the second row of a Hebrew paragraph begins with Latin words and still reads from the
// right; a line of its own, beginning with Latin, reads from the left.
TEST_F(TextWrapTest, RowsAreOrderedInTheDirectionOfTheirParagraph) {
  const std::string word = "\u05E9\u05DC\u05D5\u05DD";
  const std::string shown = "\u05DD\u05D5\u05DC\u05E9";
  const std::string text = word + " " + word + " " + word + " ab cd " + word + "\nab " + word;
  note_text(text);
  refresh_fonts(1.0f);
  const std::vector<TextRow> rows =
      wrap_text(text, {}, text_size(word + " " + word + " " + word).x + 1.0f);
  ASSERT_EQ(rows.size(), 3u);
  const auto row = [&](std::size_t i) {
    return std::string_view(text).substr(rows[i].begin, rows[i].end - rows[i].begin);
  };
  EXPECT_EQ(row(1), "ab cd " + word);
  EXPECT_EQ(rows[0].direction, TextDirection::RightToLeft);
  EXPECT_EQ(rows[1].direction, TextDirection::RightToLeft);
  EXPECT_EQ(rows[2].direction, TextDirection::LeftToRight);
  std::string storage;
  EXPECT_EQ(visual_order(row(1), storage, rows[1].direction), shown + " ab cd");
  EXPECT_EQ(visual_order(row(2), storage, rows[2].direction), "ab " + shown);
}

// The rows a window keeps for a long text are those that wrapping gives, wrapped once while
// the text stays the same, and wrapped again when its bytes change in the same buffer.
TEST_F(TextWrapTest, KeptRowsAreWrappedOnceWhileTheirTextStaysTheSame) {
  const auto same = [](std::span<const TextRow> kept, const std::vector<TextRow>& wrapped) {
    return std::ranges::equal(kept, wrapped, [](const TextRow& a, const TextRow& b) {
      return a.begin == b.begin && a.end == b.end && a.direction == b.direction;
    });
  };
  std::string text = repeated("alpha beta gamma ", 20000);
  const std::span<const TextRow> first = kept_rows(text, {}, 200.0f);
  EXPECT_TRUE(same(first, wrap_text(text, {}, 200.0f)));
  EXPECT_EQ(kept_rows(text, {}, 200.0f).data(), first.data()) << "wrapped again";
  EXPECT_TRUE(same(kept_rows(text, {}, 120.0f), wrap_text(text, {}, 120.0f)));
  std::ranges::replace(text, ' ', 'x');
  EXPECT_TRUE(same(kept_rows(text, {}, 200.0f), wrap_text(text, {}, 200.0f)));
}

}  // namespace
}  // namespace movarin::gui
