// The fonts of every window: DejaVu Sans, DejaVu Sans Bold and DejaVu Sans Mono embedded
// for Latin, Greek, Cyrillic, Hebrew, Arabic and the common symbols, and the system's fonts
// for every other character. Glyphs are rasterised when a text first needs them, at the sizes texts
// ask for.
//
// Each frame the toolkit asks for fonts and notes the texts it draws; what the atlas lacks
// is added by refresh_fonts before the next frame, and the shell draws that frame again, so
// that no frame with a missing glyph or a stand-in size is ever presented.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"

struct ImFont;

namespace movarin::gui {

enum class FontFace { Proportional, Strong, Monospace };

// The default body size, in points.
inline constexpr float kBodyTextSize = 14.0f;

// The sizes a font may be rasterised at, in points. A text asks for any size; it gets the
// nearest of these (sizes between two of them are rounded to the larger).
inline constexpr std::array<float, 12> kFontSizes{12.0f, 13.0f, 14.0f, 15.0f, 16.0f, 17.0f,
                                                  18.0f, 19.0f, 20.0f, 24.0f, 28.0f, 34.0f};

// The index into kFontSizes of the size that a text of `size` points gets.
std::size_t font_size_index(float size);

// Once per window, after its GUI context exists: starts the context's atlas with the body
// font's ASCII, rasterised at `scale` pixels per point (the display's content scale).
Result<void> load_fonts(float scale);

// Before each frame's NewFrame. Adds what the frames since the last call asked for (glyphs
// not yet in the atlas, sizes not yet rasterised) and follows a new scale. Returns true when
// the atlas changed: the renderer's font texture must then be created again and the frame
// drawn again before anything is presented.
bool refresh_fonts(float scale);

// The font of a face near `size` points, drawn at that size in points. A size not yet
// rasterised is noted for the next refresh_fonts and meanwhile stands in with another one.
ImFont* font(FontFace face, float size);

// Notes the characters of a text about to be drawn in the font of `face` near `size` that
// the atlas lacks. Only what the atlas lacks costs more than a look at each byte.
void note_text(std::string_view text, FontFace face = FontFace::Proportional,
               float size = kBodyTextSize);

// Counts the atlas's changes, so that what was measured with it can tell when to measure
// again.
std::uint64_t atlas_generation();

// The size in points at which the font draws.
float font_points(const ImFont& font);

}  // namespace movarin::gui
