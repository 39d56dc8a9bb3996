// The software rasteriser's pixels, without a window: draw lists made by the GUI library
// itself (its strokes, fills, fans and images) and hand-made triangles for the edge cases.
#include "gui/raster.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace movarin::gui::raster {
namespace {

constexpr std::uint32_t kBackground = 0xFF06090D;  // the capture panel's fill
constexpr float kBackgroundRgb[3] = {6 / 255.0f, 9 / 255.0f, 13 / 255.0f};

std::uint32_t pixel(int r, int g, int b) {
  return 0xFF000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
}

// One GUI context with the library's own font, drawing into the background list of one
// frame; the draw data is rasterised at `scale` pixels a point.
class Raster : public ::testing::Test {
 protected:
  static constexpr std::intptr_t kAtlas = 1;
  static constexpr std::intptr_t kImage = 2;

  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.Fonts->Flags |= ImFontAtlasFlags_NoBakedLines;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    atlas_ = {pixels, std::uint32_t(width), std::uint32_t(height), TextureView::Format::Alpha};
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(kAtlas));
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
  }
  void TearDown() override { ImGui::DestroyContext(context_); }

  // Lays out one frame of `width` x `height` points whose background list `draw` fills, and
  // rasterises it.
  template <class Fill>
  Canvas render(int width, int height, float scale, Fill&& fill) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width), float(height));
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    fill(*ImGui::GetBackgroundDrawList());
    ImGui::Render();
    Canvas canvas;
    canvas.resize(std::uint32_t(std::lround(width * scale)),
                  std::uint32_t(std::lround(height * scale)));
    canvas.clear(kBackgroundRgb[0], kBackgroundRgb[1], kBackgroundRgb[2]);
    draw(canvas, *ImGui::GetDrawData(), scale, [this](ImTextureID id) -> const TextureView* {
      const auto key = reinterpret_cast<std::intptr_t>(id);
      if (key == kAtlas) return &atlas_;
      if (key == kImage && image_.pixels != nullptr) return &image_;
      return nullptr;
    });
    return canvas;
  }

  ImGuiContext* context_ = nullptr;
  TextureView atlas_;
  TextureView image_;
};

TEST_F(Raster, OnePointStrokeIsOnePixelOfExactlyItsColourAtScaleOne) {
  const ImU32 edge = IM_COL32(28, 39, 49, 255);
  const Canvas canvas = render(100, 60, 1.0f, [&](ImDrawList& list) {
    list.AddRect({10, 10}, {60, 40}, edge, 0.0f, 0, 1.0f);
    // A separator: the library itself puts a line through pixel centres.
    list.AddLine({80, 5}, {80, 55}, IM_COL32(62, 62, 62, 255), 1.0f);
  });
  for (std::uint32_t y = 12; y < 38; ++y) {
    EXPECT_EQ(canvas.at(9, y), kBackground) << y;
    EXPECT_EQ(canvas.at(10, y), pixel(28, 39, 49)) << y;
    EXPECT_EQ(canvas.at(11, y), kBackground) << y;
    EXPECT_EQ(canvas.at(58, y), kBackground) << y;
    EXPECT_EQ(canvas.at(59, y), pixel(28, 39, 49)) << y;
    EXPECT_EQ(canvas.at(60, y), kBackground) << y;
    EXPECT_EQ(canvas.at(79, y), kBackground) << y;
    EXPECT_EQ(canvas.at(80, y), pixel(62, 62, 62)) << y;
    EXPECT_EQ(canvas.at(81, y), kBackground) << y;
  }
  for (std::uint32_t x = 12; x < 58; ++x) {
    EXPECT_EQ(canvas.at(x, 9), kBackground) << x;
    EXPECT_EQ(canvas.at(x, 10), pixel(28, 39, 49)) << x;
    EXPECT_EQ(canvas.at(x, 11), kBackground) << x;
    EXPECT_EQ(canvas.at(x, 39), pixel(28, 39, 49)) << x;
    EXPECT_EQ(canvas.at(x, 40), kBackground) << x;
  }
}

// Filled rectangles cover exactly the pixels whose centres they contain, at each scale and
// at whole and half-pixel edges. A centre on an edge goes to the rectangle on its right, or
// above it: GL's top-left rule with GL's y axis, upwards.
TEST_F(Raster, FilledRectanglesCoverTheirPixelsExactly) {
  struct Case {
    ImVec2 min, max;
    float scale;
    int x0, y0, x1, y1;  // pixels covered: [x0, x1) x [y0, y1)
  };
  const std::vector<Case> cases{
      {{10, 10}, {20, 15}, 1.0f, 10, 10, 20, 15},
      {{10, 10}, {20, 15}, 2.0f, 20, 20, 40, 30},
      {{10.5f, 10.5f}, {20.5f, 15.5f}, 1.0f, 10, 11, 20, 16},
      {{10.25f, 10.75f}, {20.75f, 15.25f}, 1.0f, 10, 11, 21, 15},
      {{10, 10}, {20, 15}, 1.5f, 15, 15, 30, 23},  // 22.5: a centre on the bottom edge
  };
  for (const Case& c : cases) {
    const Canvas canvas = render(64, 48, c.scale, [&](ImDrawList& list) {
      list.AddRectFilled(c.min, c.max, IM_COL32(200, 100, 50, 255));
    });
    int wrong = 0;
    for (std::uint32_t y = 0; y < canvas.height(); ++y) {
      for (std::uint32_t x = 0; x < canvas.width(); ++x) {
        const bool inside = int(x) >= c.x0 && int(x) < c.x1 && int(y) >= c.y0 && int(y) < c.y1;
        wrong += canvas.at(x, y) != (inside ? pixel(200, 100, 50) : kBackground);
      }
    }
    EXPECT_EQ(wrong, 0) << c.min.x << "," << c.min.y << " scale " << c.scale;
  }
}

// Triangles that share an edge (the halves of a quad, the fan of a rounded rectangle or a
// circle) leave no seam and blend no pixel twice: every pixel inside a translucent fill is
// one blend over the background.
TEST_F(Raster, SharedEdgesAreDrawnOnce) {
  const Canvas canvas = render(200, 200, 1.0f, [&](ImDrawList& list) {
    list.Flags &= ~ImDrawListFlags_AntiAliasedFill;
    list.AddRectFilled({10, 10}, {90, 90}, IM_COL32(255, 255, 255, 128), 12.0f);
    list.AddCircleFilled({140, 140}, 40.0f, IM_COL32(255, 255, 255, 128));
    list.AddTriangleFilled({100.3f, 10.7f}, {190.1f, 20.2f}, {120.6f, 80.9f},
                           IM_COL32(255, 255, 255, 128));
    list.AddTriangleFilled({100.3f, 10.7f}, {120.6f, 80.9f}, {101.2f, 95.4f},
                           IM_COL32(255, 255, 255, 128));
  });
  // 6 + (255 - 6) * 128 / 255, and the same for the other channels.
  const std::uint32_t once = pixel(131, 132, 134);
  int blended_twice = 0;
  for (std::uint32_t y = 0; y < canvas.height(); ++y) {
    for (std::uint32_t x = 0; x < canvas.width(); ++x) {
      const std::uint32_t p = canvas.at(x, y);
      blended_twice += p != kBackground && p != once;
    }
  }
  EXPECT_EQ(blended_twice, 0);
  EXPECT_EQ(canvas.at(50, 50), once);
  EXPECT_EQ(canvas.at(140, 140), once);
  EXPECT_EQ(canvas.at(11, 11), kBackground) << "the rounded corner is left out";
  // The circle's area, in pixels, within a pixel of its rim.
  int circle = 0;
  for (std::uint32_t y = 95; y < 190; ++y) {
    for (std::uint32_t x = 95; x < 190; ++x) circle += canvas.at(x, y) == once;
  }
  EXPECT_NEAR(circle, 3.14159 * 40 * 40, 2 * 3.14159 * 40);
}

TEST_F(Raster, TranslucentColoursBlendWithStraightAlpha) {
  const Canvas canvas = render(20, 20, 1.0f, [&](ImDrawList& list) {
    list.AddRectFilled({0, 0}, {20, 20}, IM_COL32(0, 0, 255, 255));
    list.AddRectFilled({0, 0}, {10, 20}, IM_COL32(255, 0, 0, 128));
    list.AddRectFilled({10, 0}, {20, 20}, IM_COL32(255, 255, 255, 0));
  });
  EXPECT_EQ(canvas.at(5, 5), pixel(128, 0, 127));
  EXPECT_EQ(canvas.at(15, 5), pixel(0, 0, 255)) << "fully transparent leaves the pixel alone";
}

// An image drawn at its own size gives back its pixels; scaled, each pixel is the bilinear
// blend of the four nearest texels, clamped at the edges, as GL_LINEAR samples.
TEST_F(Raster, ImagesAreSampledBilinearlyAndExactAtTheirOwnSize) {
  std::vector<std::uint8_t> rgba{0,  0,  0,  255, 255, 255, 255, 255,
                                 10, 20, 30, 255, 40,  50,  60,  255};
  image_ = {rgba.data(), 2, 2, TextureView::Format::Rgba};
  const ImTextureID id = reinterpret_cast<ImTextureID>(kImage);
  const Canvas own =
      render(10, 10, 1.0f, [&](ImDrawList& list) { list.AddImage(id, {3, 4}, {5, 6}); });
  EXPECT_EQ(own.at(3, 4), pixel(0, 0, 0));
  EXPECT_EQ(own.at(4, 4), pixel(255, 255, 255));
  EXPECT_EQ(own.at(3, 5), pixel(10, 20, 30));
  EXPECT_EQ(own.at(4, 5), pixel(40, 50, 60));
  EXPECT_EQ(own.at(5, 5), kBackground);

  // Across the top row at four times the width: texel positions -0.25, 0.25, 0.75, 1.25 of
  // the columns; down the rows the same between the two rows.
  const Canvas scaled =
      render(10, 10, 1.0f, [&](ImDrawList& list) { list.AddImage(id, {0, 0}, {4, 4}); });
  EXPECT_EQ(scaled.at(0, 0), pixel(0, 0, 0));
  EXPECT_EQ(scaled.at(1, 0), pixel(64, 64, 64));
  EXPECT_EQ(scaled.at(2, 0), pixel(191, 191, 191));
  EXPECT_EQ(scaled.at(3, 0), pixel(255, 255, 255));
  EXPECT_EQ(scaled.at(0, 1), pixel(3, 5, 8));  // a quarter of the way to (10, 20, 30)
  EXPECT_EQ(scaled.at(3, 3), pixel(40, 50, 60));
}

TEST_F(Raster, TextIsDrawnFromTheAtlasInItsColourAndClipped) {
  const Canvas canvas = render(120, 40, 1.0f, [&](ImDrawList& list) {
    list.PushClipRect({0, 0}, {30, 40});
    list.AddText({2, 2}, IM_COL32(233, 242, 247, 255), "HHHHHHHHHH");
    list.PopClipRect();
  });
  int ink = 0;
  int full = 0;
  for (std::uint32_t y = 0; y < canvas.height(); ++y) {
    for (std::uint32_t x = 0; x < canvas.width(); ++x) {
      const std::uint32_t p = canvas.at(x, y);
      if (p == kBackground) continue;
      EXPECT_LT(x, 30u) << "ink beyond the clip rectangle at " << x << "," << y;
      ++ink;
      full += p == pixel(233, 242, 247);
    }
  }
  // The default font's H is two stems and a bar of full ink at its own size.
  EXPECT_GT(full, 20);
  EXPECT_GE(ink, full);
}

// Whatever the vertices hold, nothing is drawn outside the canvas and nothing crashes.
TEST(RasterInput, BrokenVerticesAndIndicesDrawNothingOutsideTheCanvas) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  const std::vector<ImDrawVert> vertices{
      {{nan, 2}, {0, 0}, white},    {{1e30f, -1e30f}, {nan, inf}, white},
      {{-inf, inf}, {0, 0}, white}, {{2, 2}, {0, 0}, white},
      {{6, 2}, {nan, nan}, white},  {{2, 6}, {1e30f, -1e30f}, white},
  };
  const std::vector<ImDrawIdx> indices{0, 1, 2, 3, 4, 5, 3, 4, 40, 1, 2, 3, 0, 1};
  std::vector<std::uint8_t> texel{9, 9, 9, 255};
  const TextureView texture{texel.data(), 1, 1, TextureView::Format::Rgba};
  Canvas canvas;
  canvas.resize(8, 8);
  canvas.clear(0, 0, 0);
  draw_triangles(canvas, vertices, indices, {-100, -100, 100, 100}, &texture, {});
  EXPECT_EQ(canvas.at(3, 3), pixel(9, 9, 9)) << "the one sound triangle is drawn";
  EXPECT_EQ(canvas.at(7, 7), pixel(0, 0, 0));
  EXPECT_EQ(canvas.at(0, 7), pixel(0, 0, 0));
  // Far but finite corners are held inside the edge functions' range.
  const std::vector<ImDrawVert> far{{{-1e30f, -1e30f}, {0, 0}, white},
                                    {{1e30f, -1e30f}, {0, 0}, white},
                                    {{0, 1e30f}, {0, 0}, white}};
  const std::vector<ImDrawIdx> one{0, 1, 2};
  draw_triangles(canvas, far, one, {0, 0, 8, 8}, nullptr, {});
  EXPECT_EQ(canvas.at(7, 7), pixel(255, 255, 255));
}

TEST(RasterScissor, ClipRectanglesAreTruncatedAsTheGpuScissorIs) {
  struct Case {
    ImVec4 clip;
    Transform transform;
    PixelRect expected;
  };
  const std::vector<Case> cases{
      {{10, 20, 30, 40}, {}, {10, 20, 30, 40}},
      {{10.7f, 20.2f, 30.9f, 40.6f}, {}, {10, 21, 30, 41}},
      {{10, 20, 30, 40}, {{0, 0}, 2.0f}, {20, 40, 60, 80}},
      {{-50, -50, 500, 500}, {}, {0, 0, 100, 100}},
      {{30, 20, 10, 40}, {}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const PixelRect r = scissor_of(c.clip, c.transform, 100, 100);
    EXPECT_EQ((std::array{r.x0, r.y0, r.x1, r.y1}),
              (std::array{c.expected.x0, c.expected.y0, c.expected.x1, c.expected.y1}))
        << c.clip.x << "," << c.clip.y << "," << c.clip.z << "," << c.clip.w;
  }
}

}  // namespace
}  // namespace movarin::gui::raster
