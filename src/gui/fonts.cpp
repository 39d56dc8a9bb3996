// Font loading. The atlas keeps one font per face and size: the text system of the GUI
// library scales a font only as a blurry bitmap, so each size in use is rasterised, at the
// display's scale. A font starts with ASCII; every other character is added when a text
// needs it, from the embedded face, else the embedded proportional face, else the first
// system font that has it, merged into the same font so that one text mixes them freely.
// Only a character that no font of the machine has is drawn as U+FFFD.
//
// Index of this file:
//   Embedded and system faces
//   The atlas: slots, glyph ranges, building
//   Fonts for the toolkit
#include "gui/fonts.h"

#include <imgui.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/logging.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/font_file.h"
#include "platform/system_fonts.h"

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

constexpr std::size_t kFaces = 3;
constexpr std::size_t kSizes = kFontSizes.size();
constexpr char32_t kEllipsis = 0x2026;
constexpr char32_t kReplacement = 0xFFFD;

// Bounds on what texts can add to one window's atlas, whatever they hold: glyph pixels
// (about a 2048 x 2048 atlas; a long Chinese answer at three sizes takes a fifth of it) and
// characters noted. Past them a character shows as U+FFFD.
constexpr double kGlyphPixelBudget = 4.0 * 1024 * 1024;
constexpr std::size_t kMaxNoted = 16384;
// Characters named in one log line of those that no font has.
constexpr std::size_t kMissingLogged = 24;

// [SECTION] Embedded and system faces

// The faces are embedded as gzip streams (they would be a third of the executable as they
// are) and inflated once per process, on the first window.
struct FaceData {
  const unsigned char* bytes;
  std::size_t size;
};

Result<std::string> inflate_face(FaceData packed) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return fail("Unable to unpack the embedded fonts.");
  }
  std::string out(packed.size * 2, '\0');
  stream.next_in = const_cast<unsigned char*>(packed.bytes);
  stream.avail_in = static_cast<uInt>(packed.size);
  int status = Z_OK;
  while (status == Z_OK) {
    if (stream.total_out == out.size()) out.resize(out.size() * 2);
    stream.next_out = reinterpret_cast<unsigned char*>(out.data()) + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    status = inflate(&stream, Z_NO_FLUSH);
  }
  out.resize(stream.total_out);
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return fail("Unable to unpack the embedded fonts.");
  return out;
}

FaceData packed_face(std::size_t face) {
  switch (static_cast<FontFace>(face)) {
    case FontFace::Strong:
      return {embedded::dejavu_sans_bold, embedded::dejavu_sans_bold_size};
    case FontFace::Monospace:
      return {embedded::dejavu_sans_mono, embedded::dejavu_sans_mono_size};
    case FontFace::Proportional:
      break;
  }
  return {embedded::dejavu_sans, embedded::dejavu_sans_size};
}

// A font file the atlas reads glyphs from: the embedded faces first (sources 0 to 2, in
// FontFace order), then the system fonts in the order they were first needed. The bytes
// stay for the process: the atlas reads them whenever it is rebuilt.
struct Source {
  std::string bytes;
  int face_index = 0;
  platform::FaceCoverage coverage;
  std::filesystem::path path;  // empty for the embedded faces
};
std::vector<Source> g_sources;
// Per character, the system font that serves it, or nothing; asked once per process.
std::unordered_map<char32_t, std::optional<std::size_t>> g_system_choice;
// System fonts that could not be read, so that they are not read again.
std::set<std::pair<std::filesystem::path, int>> g_unreadable;

Result<void> load_embedded_faces() {
  if (!g_sources.empty()) return {};
  std::vector<Source> faces;
  for (std::size_t f = 0; f < kFaces; ++f) {
    auto bytes = inflate_face(packed_face(f));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto coverage = platform::read_font_coverage(*bytes);
    if (coverage.empty()) return fail("Unable to read the embedded fonts.");
    faces.push_back({std::move(*bytes), 0, std::move(coverage.front()), {}});
  }
  g_sources = std::move(faces);
  return {};
}

// A system font as a source of the atlas, read and checked on its first use: the rasteriser
// trusts a file's tables.
std::optional<std::size_t> load_system_font(const platform::SystemFont& font) {
  for (std::size_t i = kFaces; i < g_sources.size(); ++i) {
    if (g_sources[i].path == font.path && g_sources[i].face_index == font.face_index) return i;
  }
  if (g_unreadable.contains({font.path, font.face_index})) return std::nullopt;
  auto bytes = platform::read_file(font.path);
  std::optional<platform::FaceCoverage> face;
  if (bytes) {
    for (auto& coverage : platform::read_font_coverage(*bytes)) {
      if (coverage.face_index == font.face_index) face = std::move(coverage);
    }
  }
  if (!face) {
    log::warn(log::kDesktop, "The system font {} (face {}) cannot be used.",
              display_path(font.path), font.face_index);
    g_unreadable.insert({font.path, font.face_index});
    return std::nullopt;
  }
  log::debug(log::kDesktop, "Glyphs from the system font {} (face {})", display_path(font.path),
             font.face_index);
  g_sources.push_back({std::move(*bytes), font.face_index, std::move(*face), font.path});
  return g_sources.size() - 1;
}

// The system font for a character the embedded faces lack; asked once per character.
std::optional<std::size_t> system_source(char32_t code_point) {
  if (auto known = g_system_choice.find(code_point); known != g_system_choice.end()) {
    return known->second;
  }
  std::optional<std::size_t> choice;
  if (auto found = platform::find_system_font(code_point)) {
    const auto loaded = load_system_font(*found);
    if (loaded && g_sources[*loaded].coverage.has(code_point)) choice = loaded;
  }
  g_system_choice.emplace(code_point, choice);
  return choice;
}

// Where a face's glyph for a character comes from, or nothing when no font has one.
std::optional<std::size_t> source_for(std::size_t face, char32_t code_point) {
  if (code_point > IM_UNICODE_CODEPOINT_MAX) return std::nullopt;  // beyond the library's
  if (g_sources[face].coverage.has(code_point)) return face;
  const auto proportional = static_cast<std::size_t>(FontFace::Proportional);
  if (g_sources[proportional].coverage.has(code_point)) return proportional;
  return system_source(code_point);
}

// [SECTION] The atlas: slots, glyph ranges, building

// One font of the atlas: a face at one of kFontSizes.
struct Slot {
  bool used = false;
  ImFont* font = nullptr;
  // Every character beyond ASCII that texts in this font asked for, and those of them not
  // yet looked up; looked-up ones are in `glyphs` by source, or have no glyph anywhere.
  std::set<char32_t> noted;
  std::vector<char32_t> pending;
  std::map<std::size_t, std::set<char32_t>> glyphs;
};

struct Atlas {
  float scale = 1.0f;
  std::array<std::array<Slot, kSizes>, kFaces> slots;
  bool needs_build = false;  // a size, a glyph or the scale changed since the last build
  bool lookups_pending = false;
  bool full = false;
  std::size_t noted = 0;
  double pixels = 0.0;
  // The glyph ranges the atlas was handed; it reads them again whenever it is rebuilt.
  std::vector<std::vector<ImWchar>> ranges;
  std::set<char32_t> reported_missing;
};
Atlas g_atlas;

float valid_scale(float scale) {
  return std::isfinite(scale) && scale >= 0.25f && scale <= 8.0f ? scale : 1.0f;
}

double glyph_pixels(std::size_t size_index, float scale) {
  const double side = static_cast<double>(kFontSizes[size_index]) * scale + 2.0;
  return side * side;
}

void add_range(std::vector<ImWchar>& ranges, char32_t first, char32_t last) {
  ranges.push_back(static_cast<ImWchar>(first));
  ranges.push_back(static_cast<ImWchar>(last));
}

// The atlas's glyph ranges for a set of characters: pairs of first and last, then 0.
std::vector<ImWchar> glyph_ranges(const std::set<char32_t>& characters, bool start_set) {
  std::vector<ImWchar> ranges;
  if (start_set) add_range(ranges, 0x20, 0x7E);
  std::optional<std::pair<char32_t, char32_t>> run;
  const auto add = [&](char32_t c) {
    if (run && c == run->second + 1) {
      run->second = c;
      return;
    }
    if (run) add_range(ranges, run->first, run->second);
    run = {c, c};
  };
  std::set<char32_t> all = characters;
  if (start_set) all.insert({kEllipsis, kReplacement});
  for (char32_t c : all) add(c);
  if (run) add_range(ranges, run->first, run->second);
  ranges.push_back(0);
  return ranges;
}

void look_up_pending() {
  std::vector<char32_t> missing;
  for (std::size_t f = 0; f < kFaces; ++f) {
    for (Slot& slot : g_atlas.slots[f]) {
      for (char32_t c : slot.pending) {
        if (auto source = source_for(f, c)) {
          slot.glyphs[*source].insert(c);
          g_atlas.needs_build = true;
        } else if (g_atlas.reported_missing.insert(c).second) {
          missing.push_back(c);
        }
      }
      slot.pending.clear();
    }
  }
  g_atlas.lookups_pending = false;
  if (missing.empty()) return;
  std::string names;
  for (std::size_t i = 0; i < missing.size() && i < kMissingLogged; ++i) {
    names += fmt::format("{}U+{:04X}", i == 0 ? "" : " ", static_cast<std::uint32_t>(missing[i]));
  }
  if (missing.size() > kMissingLogged) {
    names += fmt::format(" and {} more", missing.size() - kMissingLogged);
  }
  log::debug(log::kDesktop, "No font has a glyph for {}", names);
}

ImFont* add_font(std::size_t face, std::size_t size_index, Slot& slot) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const float pixels = kFontSizes[size_index] * g_atlas.scale;
  ImFont* font = nullptr;
  const auto add = [&](std::size_t source, const std::set<char32_t>& characters, bool merge) {
    g_atlas.ranges.push_back(glyph_ranges(characters, !merge));
    Source& data = g_sources[source];
    ImFontConfig config;
    // An atlas copies the bytes of a font it does not own, once for every font added, which
    // for a system's CJK collection is tens of megabytes a size. It reads ours in place
    // (they live in g_sources) and is told that they are not its own before it would free
    // them (build_atlas).
    config.FontDataOwnedByAtlas = true;
    config.MergeMode = merge;
    config.FontNo = data.face_index;
    // Two horizontal samples per pixel keep small Latin text sharp; the large glyphs of other
    // scripts are drawn with one, which halves their share of the atlas.
    config.OversampleH = source < kFaces ? 2 : 1;
    config.OversampleV = 1;
    ImFont* added =
        atlas.AddFontFromMemoryTTF(data.bytes.data(), static_cast<int>(data.bytes.size()), pixels,
                                   &config, g_atlas.ranges.back().data());
    if (!merge) font = added;
  };
  static const std::set<char32_t> kNone;
  const auto own = slot.glyphs.find(face);
  add(face, own != slot.glyphs.end() ? own->second : kNone, false);
  for (const auto& [source, characters] : slot.glyphs) {
    if (source != face) add(source, characters, true);
  }
  return font;
}

template <typename T>
void shrink(ImVector<T>& table, int size) {
  ImVector<T> kept;
  kept.resize(size);
  std::copy_n(table.Data, size, kept.Data);
  table.swap(kept);
}

// A font looks its glyphs up in two tables as long as its highest character, and U+FFFD is
// in every font: 64 K entries a table for each face and size, nearly all of them empty. A
// character past the last glyph finds the font's fallback, which is U+FFFD itself, so the
// tables can end at the last other glyph.
void trim_lookup_tables(ImFont& font) {
  if (font.FallbackChar != static_cast<ImWchar>(kReplacement)) return;
  unsigned int last = 0;
  for (const ImFontGlyph& glyph : font.Glyphs) {
    if (glyph.Codepoint != kReplacement) last = std::max(last, glyph.Codepoint);
  }
  const int size = static_cast<int>(last) + 1;
  if (size >= font.IndexLookup.Size) return;
  shrink(font.IndexLookup, size);
  shrink(font.IndexAdvanceX, size);
}

bool build_atlas() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  atlas.Clear();
  for (std::size_t f = 0; f < kFaces; ++f) {
    for (std::size_t s = 0; s < kSizes; ++s) {
      Slot& slot = g_atlas.slots[f][s];
      slot.font = slot.used ? add_font(f, s, slot) : nullptr;
    }
  }
  const bool built = atlas.Build();
  // Built, the atlas needs none of what it was built from; the font bytes stay ours.
  for (ImFontConfig& config : atlas.ConfigData) config.FontDataOwnedByAtlas = false;
  atlas.ClearInputData();
  g_atlas.ranges.clear();
  if (built) {
    for (ImFont* added : atlas.Fonts) trim_lookup_tables(*added);
  }
  for (auto& face : g_atlas.slots) {
    for (Slot& slot : face) {
      if (slot.font != nullptr) slot.font->Scale = 1.0f / g_atlas.scale;
    }
  }
  ImGui::GetIO().FontDefault = font(FontFace::Proportional, kBodyTextSize);
  g_atlas.needs_build = false;
  return built;
}

// A failed build can only come from a system font: the next one keeps to the embedded faces.
bool build_or_drop_system_fonts() {
  if (build_atlas()) return true;
  log::warn(log::kDesktop,
            "The system's fonts could not be rasterised; using the embedded fonts only.");
  for (auto& face : g_atlas.slots) {
    for (Slot& slot : face)
      std::erase_if(slot.glyphs, [](const auto& g) { return g.first >= kFaces; });
  }
  for (std::size_t i = kFaces; i < g_sources.size(); ++i) {
    g_unreadable.insert({g_sources[i].path, g_sources[i].face_index});
  }
  for (auto& [code_point, choice] : g_system_choice) choice.reset();
  return build_atlas();
}

Slot& slot_of(FontFace face, float size) {
  return g_atlas.slots[static_cast<std::size_t>(face)][font_size_index(size)];
}

}  // namespace

// [SECTION] Fonts for the toolkit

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
  if (auto loaded = load_embedded_faces(); !loaded) return loaded;
  g_atlas = {};
  g_atlas.scale = valid_scale(scale);
  slot_of(FontFace::Proportional, kBodyTextSize).used = true;
  if (!build_atlas()) return fail("Unable to rasterise the embedded fonts.");
  return {};
}

namespace {
std::uint64_t g_atlas_generation = 0;
}  // namespace

bool refresh_fonts(float scale) {
  if (g_sources.empty()) return false;
  scale = valid_scale(scale);
  if (scale != g_atlas.scale) {
    g_atlas.scale = scale;
    g_atlas.needs_build = true;
    g_atlas.pixels = 0.0;
    for (auto& face : g_atlas.slots) {
      for (std::size_t s = 0; s < kSizes; ++s) {
        g_atlas.pixels += static_cast<double>(face[s].noted.size()) * glyph_pixels(s, scale);
      }
    }
    g_atlas.full = g_atlas.full || g_atlas.pixels > kGlyphPixelBudget;
  }
  if (g_atlas.lookups_pending) look_up_pending();
  if (!g_atlas.needs_build) return false;
  if (!build_or_drop_system_fonts()) {
    log::warn(log::kDesktop, "The fonts could not be rasterised.");
  }
  log::debug(log::kDesktop, "Font atlas rebuilt: {} x {} pixels", ImGui::GetIO().Fonts->TexWidth,
             ImGui::GetIO().Fonts->TexHeight);
  ++g_atlas_generation;
  return true;
}

std::uint64_t atlas_generation() {
  return g_atlas_generation;
}

ImFont* font(FontFace face, float size) {
  Slot& slot = slot_of(face, size);
  if (slot.font != nullptr) return slot.font;
  if (!slot.used && !g_sources.empty()) {
    slot.used = true;
    g_atlas.needs_build = true;
  }
  // Until the next refresh the nearest rasterised size of the face stands in, else the body.
  const auto& sizes = g_atlas.slots[static_cast<std::size_t>(face)];
  const std::size_t wanted = font_size_index(size);
  for (std::size_t d = 1; d < kSizes; ++d) {
    if (wanted >= d && sizes[wanted - d].font != nullptr) return sizes[wanted - d].font;
    if (wanted + d < kSizes && sizes[wanted + d].font != nullptr) return sizes[wanted + d].font;
  }
  return slot_of(FontFace::Proportional, kBodyTextSize).font;
}

void note_text(std::string_view text, FontFace face, float size) {
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (std::ranges::all_of(text, ascii) || g_atlas.full || g_sources.empty()) return;
  Slot& slot = slot_of(face, size);
  const std::size_t size_index = font_size_index(size);
  for_each_code_point(text, [&](const CodePoint& code, std::size_t) {
    const char32_t c = code.value;
    // ASCII and U+FFFD are in every font already.
    if (c < 0x80 || c == kReplacement) return true;
    if (slot.font != nullptr && c <= IM_UNICODE_CODEPOINT_MAX &&
        slot.font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr) {
      return true;
    }
    if (slot.noted.contains(c)) return true;
    const double cost = glyph_pixels(size_index, g_atlas.scale);
    if (g_atlas.noted >= kMaxNoted || g_atlas.pixels + cost > kGlyphPixelBudget) {
      g_atlas.full = true;
      log::debug(log::kDesktop, "Font atlas full: further characters show as U+FFFD");
      return false;
    }
    slot.noted.insert(c);
    slot.pending.push_back(c);
    g_atlas.noted += 1;
    g_atlas.pixels += cost;
    g_atlas.lookups_pending = true;
    return true;
  });
}

float font_points(const ImFont& font) {
  return font.FontSize * font.Scale;
}

}  // namespace movarin::gui
