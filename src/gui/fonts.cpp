// Font loading. The atlas keeps one font per face and size: the text system of the GUI
// library scales a font only as a blurry bitmap, so each size the layouts use is rasterised.
#include "gui/fonts.h"

#include <imgui.h>
#include <zlib.h>

#include <cstddef>
#include <vector>

#include "core/logging.h"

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
// replacement character, which then stands in for every glyph outside these ranges. The
// build embeds only these characters of each face (src/CMakeLists.txt).
const ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0xFFFD, 0xFFFD, 0};

// The faces are embedded as gzip streams (they would be a third of the executable as they
// are) and inflated once per process, on the first window.
struct FaceData {
  const unsigned char* bytes;
  std::size_t size;
};

Result<std::vector<unsigned char>> inflate_face(FaceData packed) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return fail("Unable to unpack the embedded fonts.");
  }
  std::vector<unsigned char> out(packed.size * 2);
  stream.next_in = const_cast<unsigned char*>(packed.bytes);
  stream.avail_in = static_cast<uInt>(packed.size);
  int status = Z_OK;
  while (status == Z_OK) {
    if (stream.total_out == out.size()) out.resize(out.size() * 2);
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    status = inflate(&stream, Z_NO_FLUSH);
  }
  out.resize(stream.total_out);
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return fail("Unable to unpack the embedded fonts.");
  return out;
}

FaceData packed_face(FontFace face) {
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
// The inflated faces; the atlas reads them whenever it is rebuilt, so they stay.
std::array<std::vector<unsigned char>, kFaces> g_faces;

Result<FaceData> face_data(FontFace face) {
  auto& bytes = g_faces[static_cast<std::size_t>(face)];
  if (bytes.empty()) {
    auto inflated = inflate_face(packed_face(face));
    if (!inflated) return std::unexpected(std::move(inflated.error()));
    bytes = std::move(*inflated);
  }
  return FaceData{bytes.data(), bytes.size()};
}
// Per GUI context, the atlas fonts by face and size. One context exists at a time.
std::array<std::array<ImFont*, kFontSizes.size()>, kFaces> g_fonts{};
float g_scale = 1.0f;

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

Result<void> load_fonts(float scale) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  atlas.Clear();
  g_fonts = {};
  g_scale = scale;
  for (std::size_t f = 0; f < kFaces; ++f) {
    const auto face = static_cast<FontFace>(f);
    const auto data = face_data(face);
    if (!data) return std::unexpected(data.error());
    for (std::size_t s = 0; s < kFontSizes.size(); ++s) {
      ImFontConfig config;
      config.FontDataOwnedByAtlas = false;  // the bytes live in g_faces
      // Two horizontal samples per pixel keep small text sharp without tripling the atlas.
      config.OversampleH = 2;
      config.OversampleV = 1;
      ImFont* loaded = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data->bytes),
                                                  static_cast<int>(data->size),
                                                  kFontSizes[s] * scale, &config, kGlyphRanges);
      if (loaded == nullptr) return fail("Unable to load the embedded fonts.");
      g_fonts[f][s] = loaded;
    }
  }
  if (!atlas.Build()) return fail("Unable to rasterise the embedded fonts.");
  // Rasterised in pixels, laid out in points.
  for (auto& sizes : g_fonts) {
    for (ImFont* loaded : sizes) loaded->Scale = 1.0f / scale;
  }
  ImGui::GetIO().FontDefault = font(FontFace::Proportional, kBodyTextSize);
  return {};
}

bool refresh_fonts(float scale) {
  if (scale == g_scale) return false;
  // The faces were unpacked and loaded once already, so a rebuild at another size has
  // nothing left to fail on but memory.
  if (auto loaded = load_fonts(scale); !loaded) {
    log::warn(log::kDesktop, "fonts at scale {}: {}", scale, loaded.error().chain_text());
  }
  return true;
}

ImFont* font(FontFace face, float size) {
  return g_fonts[static_cast<std::size_t>(face)][font_size_index(size)];
}

}  // namespace movarin::gui
