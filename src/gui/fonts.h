// The fonts of every window: DejaVu Sans, DejaVu Sans Bold and DejaVu Sans Mono, embedded
// into the executable and rasterised once per window at each size the layouts use.
#pragma once

#include <array>

#include "core/error.h"

struct ImFont;

namespace movarin::gui {

enum class FontFace { Proportional, Strong, Monospace };

// The default body size, in points.
inline constexpr float kBodyTextSize = 14.0f;

// The sizes rasterised for every face. A text asks for any size; it gets the nearest of
// these (sizes between two of them are rounded to the larger).
inline constexpr std::array<float, 12> kFontSizes{12.0f, 13.0f, 14.0f, 15.0f, 16.0f, 17.0f,
                                                  18.0f, 19.0f, 20.0f, 24.0f, 28.0f, 34.0f};

// The index into kFontSizes of the size that a text of `size` points gets.
std::size_t font_size_index(float size);

// Adds every face at every size to the current GUI context's font atlas, rasterised at
// `scale` pixels a point and drawn at their size in points, and makes the proportional body
// font the default. Once per window, after the GUI context exists. The atlas borrows the
// embedded bytes.
Result<void> load_fonts(float scale);

// Before each frame: rebuilds the atlas for a new scale. True when the atlas changed, so
// that the renderer's font texture is made again before anything is drawn with it.
bool refresh_fonts(float scale);

// The loaded font of a face near `size` points; load_fonts must have run in this context.
ImFont* font(FontFace face, float size);

}  // namespace movarin::gui
