// System fonts through fontconfig, loaded when a window first needs a character that the
// embedded fonts lack, so that no other command maps it. The fonts are sorted once, by how
// well they match the desktop's sans-serif face in the user's language; each character then
// takes the first scalable outline font whose character set holds it.
#include "platform/system_fonts.h"

#include <fontconfig/fontconfig.h>
#include <string>
#include <unordered_map>

#include "core/logging.h"
#include "platform/posix/shared_library.h"

namespace movarin::platform {

namespace {

// clang-format off (it lays this list out differently on every pass)
#define MOVARIN_FONTCONFIG_FUNCTIONS(X) \
  X(FcInitLoadConfigAndFonts)           \
  X(FcPatternCreate)                    \
  X(FcPatternDestroy)                   \
  X(FcPatternAddString)                 \
  X(FcConfigSubstitute)                 \
  X(FcDefaultSubstitute)                \
  X(FcFontSort)                         \
  X(FcPatternGetString)                 \
  X(FcPatternGetInteger)                \
  X(FcPatternGetBool)                   \
  X(FcPatternGetCharSet)                \
  X(FcCharSetHasChar)
// clang-format on

struct FontconfigApi {
  MOVARIN_FONTCONFIG_FUNCTIONS(MOVARIN_DECLARE_FUNCTION)
};

// One font of the sorted list that the rasteriser can draw.
struct Candidate {
  SystemFont font;
  FcCharSet* characters = nullptr;
};

struct Fonts {
  const FontconfigApi* api = nullptr;
  FcConfig* config = nullptr;
  FcFontSet* set = nullptr;
  std::vector<Candidate> sorted;
  std::unordered_map<char32_t, std::optional<SystemFont>> found;
};

bool drawable(const FontconfigApi& api, FcPattern* font) {
  FcBool outline = FcFalse;
  if (api.FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) {
    return false;
  }
  // Colour fonts keep their glyphs as pictures, which an outline rasteriser draws blank.
  FcBool colour = FcFalse;
  if (api.FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour) return false;
  FcChar8* format = nullptr;
  if (api.FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  const std::string name(reinterpret_cast<const char*>(format));
  return name == "TrueType" || name == "CFF";
}

// The fonts in the order fontconfig would fall back through them for a sans-serif text.
// The configuration and the sorted set stay for the process: the candidates point into them.
void sort_fonts(const FontconfigApi& api, Fonts& fonts) {
  fonts.config = api.FcInitLoadConfigAndFonts();
  if (fonts.config == nullptr) return;
  FcPattern* pattern = api.FcPatternCreate();
  if (pattern == nullptr) return;
  api.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  api.FcConfigSubstitute(fonts.config, pattern, FcMatchPattern);
  api.FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  fonts.set = api.FcFontSort(fonts.config, pattern, FcFalse, nullptr, &result);
  api.FcPatternDestroy(pattern);
  if (fonts.set == nullptr) return;
  for (int i = 0; i < fonts.set->nfont; ++i) {
    FcPattern* font = fonts.set->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* characters = nullptr;
    int index = 0;
    if (!drawable(api, font) || api.FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
        api.FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch) {
      continue;
    }
    if (api.FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    // The upper bits of the index name a variable font's instance; its face is the lower.
    fonts.sorted.push_back(
        {{std::filesystem::path(reinterpret_cast<const char*>(file)), index & 0xFFFF}, characters});
  }
}

Fonts& fonts() {
  static Fonts state = [] {
    Fonts loaded;
    static const Result<FontconfigApi> library_api = load_library<FontconfigApi>(
        "libfontconfig.so.1", "fontconfig",
        [](FontconfigApi& api, const SharedLibrary& library, Result<void>& resolved) {
          MOVARIN_FONTCONFIG_FUNCTIONS(MOVARIN_RESOLVE_FUNCTION)
        });
    if (!library_api) {
      log::warn(log::kDesktop, "The system's fonts are not available: {}",
                library_api.error().chain_text());
      return loaded;
    }
    loaded.api = &*library_api;
    sort_fonts(*library_api, loaded);
    return loaded;
  }();
  return state;
}

}  // namespace

std::optional<SystemFont> find_system_font(char32_t code_point) {
  Fonts& state = fonts();
  if (auto known = state.found.find(code_point); known != state.found.end()) return known->second;
  std::optional<SystemFont> answer;
  for (const Candidate& candidate : state.sorted) {
    if (state.api->FcCharSetHasChar(candidate.characters, code_point)) {
      answer = candidate.font;
      break;
    }
  }
  state.found.emplace(code_point, answer);
  return answer;
}

}  // namespace movarin::platform
