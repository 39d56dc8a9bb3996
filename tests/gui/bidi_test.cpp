// Visual order of Arabic, Hebrew and mixed texts, code point by code point.
#include "gui/bidi.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/text.h"

namespace movarin::gui {
namespace {

std::string text_of(std::u32string_view codes) {
  std::string out;
  for (const char32_t c : codes) append_utf8(out, c);
  return out;
}

std::u32string codes_of(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

struct OrderCase {
  const char* what;
  std::u32string logical;
  TextDirection base;
  std::u32string visual;
};

TEST(VisualOrder, ReordersAndJoinsAsTheBidirectionalAlgorithmDoes) {
  constexpr auto kAuto = TextDirection::Auto;
  const std::vector<OrderCase> cases = {
      {"Hebrew word", U"\u05E9\u05DC\u05D5\u05DD", kAuto, U"\u05DD\u05D5\u05DC\u05E9"},
      // meem initial, kaf medial, teh medial, beh final; drawn from the right.
      {"Arabic word, joined", U"\u0645\u0643\u062A\u0628", kAuto, U"\uFE90\uFE98\uFEDC\uFEE3"},
      {"Arabic letters that do not join to the left", U"\u062F\u0627\u0631", kAuto,
       U"\uFEAD\uFE8D\uFEA9"},
      // Lam and alef make one ligature; the place the alef leaves is not drawn.
      {"Arabic lam-alef ligature", U"\u0633\u0644\u0627\u0645", kAuto, U"\uFEE1\uFEFC\uFEB3"},
      {"Arabic with digits and a Latin word", U"\u0645\u0643\u062A\u0628 123 Windows", kAuto,
       U"Windows 123 \uFE90\uFE98\uFEDC\uFEE3"},
      {"Latin sentence holding an Arabic word", U"Open \u0645\u0643\u062A\u0628 now!", kAuto,
       U"Open \uFE90\uFE98\uFEDC\uFEE3 now!"},
      {"Arabic word before punctuation in a Latin sentence", U"Hello \u0645\u0643\u062A\u0628!",
       kAuto, U"Hello \uFE90\uFE98\uFEDC\uFEE3!"},
      {"Hebrew with Arabic-Indic digits", U"\u05D0\u05D1 \u0661\u0662", kAuto,
       U"\u0661\u0662 \u05D1\u05D0"},
      // Brackets are mirrored inside right-to-left text, so that they still open the aside.
      {"Hebrew in brackets", U"(\u05E9\u05DC\u05D5\u05DD)", kAuto, U"(\u05DD\u05D5\u05DC\u05E9)"},
      // A mark follows its letter, where a font without a shaper draws it over the letter.
      {"Arabic letter with kasra", U"\u0628\u0650", kAuto, U"\uFE8F\u0650"},
      {"a direction mark is not drawn", U"\u05D0\u200F\u05D1", kAuto, U"\u05D1\u05D0"},
      {"an override turns its letters and is not drawn", U"\u202Eab cd\u202C",
       TextDirection::LeftToRight, U"dc ba"},
      {"Latin first in a right-to-left paragraph", U"abc \u05E9\u05DC\u05D5\u05DD",
       TextDirection::RightToLeft, U"\u05DD\u05D5\u05DC\u05E9 abc"},
      {"Hebrew first in a left-to-right paragraph", U"\u05E9\u05DC\u05D5\u05DD abc",
       TextDirection::LeftToRight, U"\u05DD\u05D5\u05DC\u05E9 abc"},
      {"each line its own paragraph", U"\u05D0\u05D1 x\nx \u05D0\u05D1", kAuto,
       U"x \u05D1\u05D0\nx \u05D1\u05D0"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string logical = text_of(c.logical);
    std::string storage;
    EXPECT_TRUE(needs_reordering(logical));
    EXPECT_EQ(codes_of(visual_order(logical, storage, c.base)), c.visual);
  }
}

TEST(VisualOrder, LeavesLeftToRightTextAsItIs) {
  for (const std::string text :
       {"", "Submit To Movarin", "Zażółć gęślą jaźń", "\u4F60\u597D \u2192 1.5",
        "bad\xFF\xFE bytes", "\u0392\u03B7\u03C4\u03B1 \xF0\x9F\x98\x80"}) {
    std::string storage;
    EXPECT_FALSE(needs_reordering(text)) << text;
    const std::string_view shown = visual_order(text, storage);
    EXPECT_EQ(shown.data(), text.data()) << text;
    EXPECT_EQ(shown.size(), text.size());
  }
}

TEST(VisualOrder, ParagraphDirectionIsThatOfTheFirstStrongLetter) {
  EXPECT_EQ(paragraph_direction(text_of(U"123 \u05E9\u05DC\u05D5\u05DD abc")),
            TextDirection::RightToLeft);
  EXPECT_EQ(paragraph_direction(text_of(U"\u0645\u0643\u062A\u0628 Windows")),
            TextDirection::RightToLeft);
  EXPECT_EQ(paragraph_direction(text_of(U"Windows \u0645\u0643\u062A\u0628")),
            TextDirection::LeftToRight);
  EXPECT_EQ(paragraph_direction("123 ..."), TextDirection::LeftToRight);
  // What an isolate holds does not count.
  EXPECT_EQ(paragraph_direction(text_of(U"\u2066abc\u2069 \u05D0")), TextDirection::RightToLeft);
  EXPECT_EQ(paragraph_direction(text_of(U"\u2067\u05D0\u2069 abc")), TextDirection::LeftToRight);
}

TEST(VisualOrder, IllFormedBytesInRightToLeftTextBecomeReplacementCharacters) {
  std::string storage;
  const std::string text = "\xD7\x90\xFF\xD7\x91";  // alef, a stray byte, bet
  EXPECT_EQ(codes_of(visual_order(text, storage)), U"\u05D1\uFFFD\u05D0");
}

}  // namespace
}  // namespace movarin::gui
