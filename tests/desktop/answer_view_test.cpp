// Where the answer's lines stand in the bubble, read from the vertices of frames laid out
// without a window: lines of right-to-left paragraphs end at the right edge, with the marker
// of a list item at the right; left-to-right ones stay at the left.
#include "desktop/answer_view.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/headless_frame.h"

namespace movarin {
namespace {

using testing::HeadlessFrame;

constexpr gui::Rgba kBody = gui::rgb(10, 20, 50);
constexpr gui::Rgba kMarker = gui::rgb(104, 214, 182);
constexpr gui::Rgba kHeading = gui::rgb(244, 250, 252);
constexpr gui::Rgba kCode = gui::rgb(214, 225, 231);
constexpr float kBearing = 3.0f;

const std::string kHebrew = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";

struct LineCase {
  const char* what;
  std::string answer;
  gui::Rgba ink;  // the colour of the line's text
  bool right_to_left;
  bool marker;  // a list item's marker stands on the side the line reads from
};

TEST(AnswerView, EachLineStandsOnTheSideItsParagraphReadsFrom) {
  HeadlessFrame frame({600.0f, 400.0f});
  ASSERT_TRUE(frame.loaded());
  const std::vector<LineCase> cases = {
      {"Hebrew line", kHebrew, kBody, true, false},
      {"Hebrew line beginning with digits", "11 " + kHebrew + " Windows", kBody, true, false},
      {"Hebrew heading", "# " + kHebrew, kHeading, true, false},
      {"Hebrew bullet", "- " + kHebrew, kBody, true, true},
      {"Hebrew numbered item", "12. " + kHebrew, kBody, true, true},
      {"Hebrew code line", "```\n" + kHebrew + "\n```", kCode, true, false},
      {"Latin line", "Open the settings", kBody, false, false},
      {"Latin bullet", "- Open the settings", kBody, false, true},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerView view;
    frame.draw([&] { render_answer(view, c.answer, kBody); });
    const HeadlessFrame::Extent text = frame.extent(c.ink);
    ASSERT_TRUE(text.found());
    // Code lines stand 10 points inside their frame.
    const float inset = c.ink == kCode ? 10.0f : 0.0f;
    if (c.right_to_left && !c.marker) {
      EXPECT_GE(text.max_x, frame.right() - inset - kBearing);
      EXPECT_LE(text.max_x, frame.right() - inset + 0.01f);
    } else if (!c.right_to_left && !c.marker) {
      EXPECT_LE(text.min_x, frame.left() + kBearing);
    }
    if (!c.marker) continue;
    const HeadlessFrame::Extent marker = frame.extent(kMarker);
    ASSERT_TRUE(marker.found());
    if (c.right_to_left) {
      EXPECT_GE(marker.max_x, frame.right() - kBearing);
      EXPECT_LT(text.max_x, marker.min_x);
      EXPECT_GT(text.min_x, frame.left() + 300.0f);
    } else {
      EXPECT_LE(marker.min_x, frame.left() + kBearing);
      EXPECT_GT(text.min_x, marker.max_x);
    }
  }
}

}  // namespace
}  // namespace movarin
