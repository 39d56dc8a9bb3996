// Visual order of Arabic, Hebrew and mixed texts, code point by code point.
#include "gui/bidi.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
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

// A right-to-left paragraph orders its text from the right even where the text holds no
// right-to-left letter (a row of a Hebrew paragraph that holds only Latin and digits), and
// Arabic-Indic digits are numbers of their own direction in any paragraph.
TEST(VisualOrder, RightToLeftParagraphsOrderTextWithoutRightToLeftLetters) {
  constexpr auto kRtl = TextDirection::RightToLeft;
  const std::vector<OrderCase> cases = {
      {"a digit before a bracketed letter", U"1(a)", kRtl, U"(a)1"},
      {"Latin words stay in their order", U"ab cd", kRtl, U"ab cd"},
      {"a sentence's full stop stands at its left", U"Windows 11.", kRtl, U".Windows 11"},
      {"digits between spaces", U"1 - 2", kRtl, U"2 - 1"},
      {"Arabic-Indic digits alone", U"\u0661\u0662 \u0663", kRtl, U"\u0663 \u0661\u0662"},
      {"Arabic-Indic digits in their own paragraph", U"\u0661 \u0662", TextDirection::Auto,
       U"\u0662 \u0661"},
      {"a direction mark alone is left out", U"a\u200Eb", TextDirection::Auto, U"ab"},
      {"an invisible control is left out", U"a\u0001b", TextDirection::LeftToRight, U"ab"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string storage;
    EXPECT_EQ(codes_of(visual_order(text_of(c.logical), storage, c.base)), c.visual);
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

// Unicode's own conformance cases of the algorithm, each a paragraph on one line: the order
// of its characters from left to right, and where its direction is left to the text, the
// direction found from its first strong letter.
TEST(VisualOrder, FollowsUnicodeConformanceCases) {
  std::ifstream file(MOVARIN_BIDI_CHARACTER_TEST);
  ASSERT_TRUE(file) << "cannot read " << MOVARIN_BIDI_CHARACTER_TEST
                    << " (Debian's unicode-data, installed by scripts/setup)";
  std::size_t cases = 0;
  std::size_t failed = 0;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 5u) << line;
    std::u32string codes;
    std::istringstream hex(fields[0]);
    for (std::string code; hex >> code;) codes.push_back(std::stoul(code, nullptr, 16));
    const TextDirection base = fields[1] == "0"   ? TextDirection::LeftToRight
                               : fields[1] == "1" ? TextDirection::RightToLeft
                                                  : TextDirection::Auto;
    std::vector<std::size_t> expected;
    std::istringstream order(fields[4]);
    for (std::size_t at = 0; order >> at;) expected.push_back(at);
    const std::string text = text_of(codes);
    bool right = visual_indices(text, base) == expected;
    if (base == TextDirection::Auto) {
      right &= paragraph_direction(text) ==
               (fields[2] == "1" ? TextDirection::RightToLeft : TextDirection::LeftToRight);
    }
    ++cases;
    if (!right && ++failed <= 10) ADD_FAILURE() << line;
  }
  EXPECT_GT(cases, 0u);
  EXPECT_EQ(failed, 0u) << "of " << cases << " cases";
  RecordProperty("cases", static_cast<int>(cases));
}

}  // namespace
}  // namespace movarin::gui
