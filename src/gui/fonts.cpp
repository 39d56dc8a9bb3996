// Font loading. The atlas keeps one font per face and size: the text system of the GUI
// library scales a font only as a blurry bitmap, so each size the layouts use is rasterised.
#include "gui/fonts.h"

#include <imgui.h>

#include <cstddef>

namespace movarin::gui {

namespace embedded {
extern const unsigned char dejavu_sans[];
extern const std::size_t dejavu_sans_size;
extern const unsigned char dejavu_sans_bold[];
extern const std::size_t dejavu_sans_bold_size;
extern const unsigned char dejavu_sans_mono[];
extern const std::size_t dejavu_sans_mono_size;
}  // namespace embedded

namespace {

// Latin-1, general punctuation (bullets, dots, ellipsis, dashes, quotes) and the
// replacement character, which then stands in for every glyph outside these ranges.
const ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0xFFFD, 0xFFFD, 0};

struct FaceData {
  const unsigned char* bytes;
  std::size_t size;
};

FaceData face_data(FontFace face) {
  switch (face) {
    case FontFace::Strong:
      return {embedded::dejavu_sans_bold, embedded::dejavu_sans_bold_size};
    case FontFace::Monospace:
      return {embedded::dejavu_sans_mono, embedded::dejavu_sans_mono_size};
    case FontFace::Proportional:
      break;
  }
  return {embedded::dejavu_sans, embedded::dejavu_sans_size};
}

constexpr std::size_t kFaces = 3;
// Per GUI context, the atlas fonts by face and size. One context exists at a time.
std::array<std::array<ImFont*, kFontSizes.size()>, kFaces> g_fonts{};

}  // namespace

std::size_t font_size_index(float size) {
  for (std::size_t i = 0; i < kFontSizes.size(); ++i) {
    if (size <= kFontSizes[i]) {
      if (i > 0 && kFontSizes[i] - size > size - kFontSizes[i - 1]) return i - 1;
      return i;
    }
  }
  return kFontSizes.size() - 1;
}

Result<void> load_fonts() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  atlas.Clear();
  g_fonts = {};
  for (std::size_t f = 0; f < kFaces; ++f) {
    const auto face = static_cast<FontFace>(f);
    const FaceData data = face_data(face);
    for (std::size_t s = 0; s < kFontSizes.size(); ++s) {
      ImFontConfig config;
      config.FontDataOwnedByAtlas = false;  // the bytes live in the executable
      // Two horizontal samples per pixel keep small text sharp without tripling the atlas.
      config.OversampleH = 2;
      config.OversampleV = 1;
      ImFont* loaded = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.bytes),
                                                  static_cast<int>(data.size), kFontSizes[s],
                                                  &config, kGlyphRanges);
      if (loaded == nullptr) return fail("Unable to load the embedded fonts.");
      g_fonts[f][s] = loaded;
    }
  }
  if (!atlas.Build()) return fail("Unable to rasterise the embedded fonts.");
  ImGui::GetIO().FontDefault = font(FontFace::Proportional, kBodyTextSize);
  return {};
}

ImFont* font(FontFace face, float size) {
  return g_fonts[static_cast<std::size_t>(face)][font_size_index(size)];
}

}  // namespace movarin::gui
