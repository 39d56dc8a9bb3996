#include "gui/fonts.h"

#include <imgui.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/test_fonts.h"

namespace movarin::gui {
namespace {

// The code points of UTF-8 text (valid text only).
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

class FontAtlas : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::install_test_fonts()) << "the test fonts are missing (scripts/setup)";
    ImGui::CreateContext();
  }
  void TearDown() override {
    if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
  }

  // Draws `text` as a frame would: notes it, then lets the atlas follow before the next frame.
  static void draw(std::string_view text, FontFace face, float size) {
    font(face, size);
    note_text(text, face, size);
    refresh_fonts(1.0f);
  }
};

TEST_F(FontAtlas, EveryScriptResolvesToARealGlyphInEveryFace) {
  std::vector<std::string> texts{
      "Zażółć gęślą jaźń",
      "Příliš žluťoučký kůň úpěl ďábelské ódy",
      "Съешь же ещё этих мягких французских булок",
      "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία",
      "我能吞下玻璃而不伤身体",
      "私はガラスを食べられます。それは私を傷つけません",
      "다람쥐 헌 쳇바퀴에 타고파",
      "أنا قادر على أكل الزجاج",
      "€ → ✅ ☕",
  };
  // Characters beyond the first 65536 reach the atlas only where the GUI library keeps
  // 32-bit characters.
  if (IM_UNICODE_CODEPOINT_MAX > 0xFFFF) texts.push_back("😀");
  ASSERT_TRUE(load_fonts(1.0f));
  for (const FontFace face : {FontFace::Proportional, FontFace::Strong, FontFace::Monospace}) {
    for (const auto& text : texts) draw(text, face, kBodyTextSize);
    ImFont* f = font(face, kBodyTextSize);
    EXPECT_EQ(font_points(*f), kBodyTextSize);
    for (const auto& text : texts) {
      for (char32_t c : code_points(text)) {
        if (c == U' ') continue;
        const ImFontGlyph* glyph = f->FindGlyphNoFallback(static_cast<ImWchar>(c));
        ASSERT_NE(glyph, nullptr) << text << ": U+" << std::hex << static_cast<unsigned>(c)
                                  << " face " << static_cast<int>(face);
        EXPECT_TRUE(glyph->Visible) << text << ": U+" << std::hex << static_cast<unsigned>(c);
      }
    }
  }
}

TEST_F(FontAtlas, SizesAndGlyphsAreRasterisedWhenFirstAsked) {
  ASSERT_TRUE(load_fonts(2.0f));
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ASSERT_EQ(atlas.Fonts.Size, 1) << "only the body font at start";
  ImFont* body = font(FontFace::Proportional, kBodyTextSize);
  EXPECT_EQ(body->FontSize, 28.0f) << "rasterised at the scale";
  EXPECT_EQ(font_points(*body), kBodyTextSize) << "drawn in points";
  EXPECT_EQ(body->FindGlyphNoFallback(U'ł'), nullptr) << "ASCII only at start";

  // A size not yet rasterised stands in with another until the atlas follows.
  EXPECT_NE(font_points(*font(FontFace::Strong, 18.0f)), 18.0f);
  note_text("Łódź", FontFace::Strong, 18.0f);
  note_text("plain ASCII costs nothing", FontFace::Proportional, kBodyTextSize);
  EXPECT_TRUE(refresh_fonts(2.0f));
  ImFont* strong = font(FontFace::Strong, 18.0f);
  EXPECT_EQ(font_points(*strong), 18.0f);
  EXPECT_NE(strong->FindGlyphNoFallback(U'Ł'), nullptr);
  EXPECT_EQ(atlas.Fonts.Size, 2);

  // Nothing new: no rebuild. A character that no font has is looked up once, then left to
  // U+FFFD without rebuilding frame after frame.
  EXPECT_FALSE(refresh_fonts(2.0f));
  note_text("\xcd\xb8", FontFace::Strong, 18.0f);  // U+0378, unassigned
  EXPECT_FALSE(refresh_fonts(2.0f));
  note_text("\xcd\xb8", FontFace::Strong, 18.0f);
  EXPECT_FALSE(refresh_fonts(2.0f));

  // A new scale rasterises everything again.
  EXPECT_TRUE(refresh_fonts(1.0f));
  EXPECT_EQ(font(FontFace::Strong, 18.0f)->FontSize, 18.0f);
}

// A built atlas keeps no copy of the font files, and a font's lookup tables end at its last
// glyph other than U+FFFD, which still stands in for every character without a glyph.
TEST_F(FontAtlas, FontsKeepOnlyWhatTheyDraw) {
  ASSERT_TRUE(load_fonts(1.0f));
  draw("Zażółć → €", FontFace::Proportional, kBodyTextSize);
  EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, 0);
  ImFont* body = font(FontFace::Proportional, kBodyTextSize);
  EXPECT_EQ(body->IndexLookup.Size, 0x2192 + 1) << "up to the arrow";
  for (const ImWchar c : {ImWchar{0xFFFD}, ImWchar{0x0378}, ImWchar{0x4E00}}) {
    ASSERT_NE(body->FindGlyph(c), nullptr);
    EXPECT_EQ(body->FindGlyph(c)->Codepoint, 0xFFFDu) << std::hex << c;
    EXPECT_EQ(body->GetCharAdvance(c), body->FindGlyph(0xFFFD)->AdvanceX);
  }
  EXPECT_NE(body->FindGlyph(U'ż')->Codepoint, 0xFFFDu);
}

TEST_F(FontAtlas, AHugeTextKeepsTheAtlasBounded) {
  ASSERT_TRUE(load_fonts(1.0f));
  std::string text;
  for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  draw(text, FontFace::Strong, 34.0f);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  EXPECT_LE(atlas.TexWidth * atlas.TexHeight, 4096 * 4096);
  ImFont* f = font(FontFace::Strong, 34.0f);
  EXPECT_NE(f->FindGlyphNoFallback(0x4E00), nullptr) << "the first characters are drawn";
  EXPECT_EQ(f->FindGlyphNoFallback(0x9FA0), nullptr) << "the last ones are past the bound";
  // Once full, nothing more is noted: no rebuild for the rest.
  note_text(text, FontFace::Proportional, kBodyTextSize);
  EXPECT_FALSE(refresh_fonts(1.0f));
}

}  // namespace
}  // namespace movarin::gui
