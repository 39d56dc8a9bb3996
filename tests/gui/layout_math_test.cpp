// The toolkit's layout arithmetic and colour values, without a window.
#include "gui/layout_math.h"

#include <gtest/gtest.h>
#include <vector>

#include "gui/fonts.h"
#include "gui/geometry.h"

namespace movarin::gui {
namespace {

// Each item's left edge is the previous one's left edge minus the gap and its own width: 1000 -
// 120 = 880, then 880 - 8 - 80.5 = 791.5, then 791.5 - 8 - 100 = 683.5.
TEST(RightToLeft, FirstItemEndsAtTheRightEdgeAndTheRestFollowLeftwards) {
  const std::vector<float> widths{120.0f, 80.5f, 100.0f};
  EXPECT_EQ(right_to_left_positions(1000.0f, widths, 8.0f),
            (std::vector<float>{880.0f, 791.5f, 683.5f}));
  // No widths give no positions.
  EXPECT_EQ(right_to_left_positions(50.0f, std::vector<float>{}, 8.0f), std::vector<float>{});
  // Items wider than the room run past the left edge: nothing is dropped or squeezed.
  EXPECT_EQ(right_to_left_positions(100.0f, std::vector<float>{90.0f, 40.0f}, 4.0f),
            (std::vector<float>{10.0f, -34.0f}));
}

TEST(WrappingRow, ItemsThatDoNotFitStartTheNextLine) {
  struct Case {
    std::vector<float> widths;
    std::vector<int> lines;
  };
  // Row from 0 to 100 with 10 between items.
  const std::vector<Case> cases{
      {{40, 50}, {0, 0}},                       // 40 + 10 + 50 = 100 fits exactly
      {{40, 51}, {0, 1}},                       // one point too wide
      {{150, 20, 20}, {0, 1, 1}},               // wider than the row: a line of its own
      {{20, 150, 20}, {0, 1, 2}},               // ... also in the middle
      {{30, 30, 30, 30, 30}, {0, 0, 1, 1, 2}},  // 30 + 10 + 30 + 10 + 30 = 110
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_lines(0.0f, 100.0f, c.widths, 10.0f), c.lines);
  }
}

TEST(RowLine, ItemsAreCentredVertically) {
  // The item's top is the line top plus half the spare height: 100 + (30 - 20) / 2 = 105.
  EXPECT_EQ(centred_top(100.0f, 30.0f, 20.0f), 105.0f);
  EXPECT_EQ(centred_top(100.0f, 30.0f, 30.0f), 100.0f);
  // If the item is taller than the line, or the line has no height yet, the item keeps the line's
  // top.
  EXPECT_EQ(centred_top(100.0f, 10.0f, 30.0f), 100.0f);  // taller than the line
  EXPECT_EQ(centred_top(100.0f, 0.0f, 18.0f), 100.0f);   // line not measured yet
}

TEST(ScrollArea, ShrinksToContentUpToItsMaximum) {
  // The content height is clamped to the range 0 to the maximum, so a negative height gives 0.
  EXPECT_EQ(shrunk_height(120.0f, 340.0f), 120.0f);
  EXPECT_EQ(shrunk_height(900.0f, 340.0f), 340.0f);
  EXPECT_EQ(shrunk_height(-3.0f, 340.0f), 0.0f);
}

TEST(Anchors, PlaceTheBoxAroundThePoint) {
  const Vec2 size{40.0f, 20.0f};
  const Vec2 at{100.0f, 50.0f};
  EXPECT_EQ(anchored_rect(at, Anchor::LeftTop, size), (Rect{{100, 50}, {140, 70}}));
  // The anchor names the point of the box that sits at `at`. LeftBottom puts the box's bottom at y
  // 50, so its top is 50 - 20 = 30. Center moves the box left by half its width: 100 - 20 = 80.
  EXPECT_EQ(anchored_rect(at, Anchor::LeftBottom, size), (Rect{{100, 30}, {140, 50}}));
  EXPECT_EQ(anchored_rect(at, Anchor::Center, size), (Rect{{80, 40}, {120, 60}}));
  EXPECT_EQ(anchored_rect(at, Anchor::RightTop, size), (Rect{{60, 50}, {100, 70}}));
  EXPECT_EQ(anchored_rect(at, Anchor::CenterBottom, size), (Rect{{80, 30}, {120, 50}}));
}

TEST(Geometry, IntersectionClipsAndNeverTurnsInsideOut) {
  const Rect image{{10, 10}, {110, 60}};
  EXPECT_EQ((Rect{{0, 20}, {50, 200}}).intersect(image), (Rect{{10, 20}, {50, 60}}));
  const Rect outside = (Rect{{200, 200}, {300, 300}}).intersect(image);
  // Rectangles that do not overlap give a width and height of 0, never a negative size.
  EXPECT_EQ(outside.width(), 0.0f);
  EXPECT_EQ(outside.height(), 0.0f);
}

TEST(Colours, FloatsRoundToTheNearestStepAndPackRedFirst) {
  // Each channel is scaled by 255 and rounded: 0.02 gives 5.1, so 5, and 0.03 gives 7.65, so 8.
  // Values outside 0 to 1 are clamped first.
  EXPECT_EQ(rgba_from_floats(0.02f, 0.03f, 0.03f, 1.0f), rgba(5, 8, 8, 255));
  EXPECT_EQ(rgba_from_floats(-1.0f, 2.0f, 0.5f, 0.0f), rgba(0, 255, 128, 0));
  // pack_abgr puts red in the lowest byte and alpha in the highest.
  EXPECT_EQ(pack_abgr(rgba(0x11, 0x22, 0x33, 0x44)), 0x44332211u);
  EXPECT_EQ(pack_abgr(rgb(63, 214, 164)), 0xFFA4D63Fu);
}

TEST(Fonts, ASizeGetsTheNearestRasterisedSize) {
  struct Case {
    float asked;
    float got;
  };
  // A size below the smallest rasterised size gets the smallest, and one above the largest gets
  // the largest.
  const std::vector<Case> cases{{14.0f, 14.0f}, {12.0f, 12.0f}, {34.0f, 34.0f}, {8.0f, 12.0f},
                                {40.0f, 34.0f}, {21.0f, 20.0f}, {22.0f, 24.0f}, {16.5f, 17.0f}};
  for (const auto& c : cases) {
    EXPECT_EQ(kFontSizes[font_size_index(c.asked)], c.got) << c.asked;
  }
}

}  // namespace
}  // namespace movarin::gui
