#include "gui/bidi.h"

#include <fribidi.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "core/text.h"

namespace movarin::gui {

namespace {

FriBidiParType par_type(TextDirection direction) {
  switch (direction) {
    case TextDirection::LeftToRight:
      return FRIBIDI_PAR_LTR;
    case TextDirection::RightToLeft:
      return FRIBIDI_PAR_RTL;
    case TextDirection::Auto:
      break;
  }
  return FRIBIDI_PAR_ON;
}

std::vector<FriBidiChar> code_points(std::string_view text) {
  std::vector<FriBidiChar> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

// Characters that direct the algorithm or join letters but have no glyph of their own; a
// font would draw them as U+FFFD. U+FEFF is also what the second letter of a joined
// lam-alef becomes.
bool invisible(FriBidiChar c, FriBidiCharType type) {
  return FRIBIDI_IS_EXPLICIT_OR_BN(type) || FRIBIDI_IS_ISOLATE(type) || c == FRIBIDI_CHAR_LRM ||
         c == FRIBIDI_CHAR_RLM || c == 0xFEFF;
}

// One paragraph's characters with their bidirectional types and the levels the algorithm
// resolved for them.
struct Resolved {
  std::vector<FriBidiChar> text;
  std::vector<FriBidiCharType> types;
  std::vector<FriBidiLevel> levels;
  FriBidiParType direction = FRIBIDI_PAR_ON;

  FriBidiStrIndex length() const { return static_cast<FriBidiStrIndex>(text.size()); }
};

// False for an empty paragraph, one beyond the library's indices, or one it fails on.
bool resolve(std::vector<FriBidiChar> paragraph, TextDirection base, Resolved& out) {
  out.text = std::move(paragraph);
  if (out.text.empty() || out.text.size() > static_cast<std::size_t>(INT_MAX / 2)) return false;
  const std::size_t n = out.text.size();
  out.types.resize(n);
  out.levels.resize(n);
  std::vector<FriBidiBracketType> brackets(n);
  fribidi_get_bidi_types(out.text.data(), out.length(), out.types.data());
  fribidi_get_bracket_types(out.text.data(), out.length(), out.types.data(), brackets.data());
  out.direction = par_type(base);
  return fribidi_get_par_embedding_levels_ex(out.types.data(), brackets.data(), out.length(),
                                             &out.direction, out.levels.data()) != 0;
}

bool resolve(std::string_view paragraph, TextDirection base, Resolved& out) {
  return resolve(code_points(paragraph), base, out);
}

// The paragraph's characters as they are drawn, still in reading order: Arabic letters in
// their joined forms (joining looks at the neighbours in reading order, so it comes before
// the reordering) and brackets mirrored in right-to-left runs.
std::vector<FriBidiChar> shape(const Resolved& resolved) {
  std::vector<FriBidiJoiningType> joining(resolved.text.size());
  fribidi_get_joining_types(resolved.text.data(), resolved.length(), joining.data());
  std::vector<FriBidiArabicProp> arabic(joining.begin(), joining.end());
  fribidi_join_arabic(resolved.types.data(), resolved.length(), resolved.levels.data(),
                      arabic.data());
  std::vector<FriBidiChar> shaped = resolved.text;
  fribidi_shape(FRIBIDI_FLAG_SHAPE_MIRRORING | FRIBIDI_FLAGS_ARABIC, resolved.levels.data(),
                resolved.length(), arabic.data(), shaped.data());
  return shaped;
}

// The logical index of each character from left to right, the removed ones included. With
// `marks_after_letters`, a mark in right-to-left text follows its letter, where a font
// without a shaper draws it over that letter.
bool reorder(Resolved& line, bool marks_after_letters, std::vector<FriBidiStrIndex>& map) {
  map.resize(line.text.size());
  for (FriBidiStrIndex i = 0; i < line.length(); ++i) map[static_cast<std::size_t>(i)] = i;
  return fribidi_reorder_line(marks_after_letters ? FRIBIDI_FLAG_REORDER_NSM : 0, line.types.data(),
                              line.length(), 0, line.direction, line.levels.data(), nullptr,
                              map.data()) != 0;
}

void append_visual_line(std::string_view line, TextDirection base, std::string& out) {
  Resolved resolved;
  if (!resolve(line, base, resolved)) {
    out.append(line);
    return;
  }
  const std::vector<FriBidiChar> shaped = shape(resolved);
  std::vector<FriBidiStrIndex> map;
  if (!reorder(resolved, true, map)) {
    out.append(line);
    return;
  }
  for (const FriBidiStrIndex at : map) {
    const auto i = static_cast<std::size_t>(at);
    if (!invisible(shaped[i], resolved.types[i])) append_utf8(out, shaped[i]);
  }
}

// ASCII controls that the algorithm removes (boundary neutrals).
constexpr bool removed_control(unsigned char c) {
  return c <= 0x08 || (c >= 0x0E && c <= 0x1B) || c == 0x7F;
}

}  // namespace

bool needs_reordering(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && !removed_control(byte);
      })) {
    return false;
  }
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (removed_control(c)) return true;
      ++i;
      continue;
    }
    const FriBidiChar code = next_code_point(text, i);
    const FriBidiCharType type = fribidi_get_bidi_type(code);
    // Without these, every level of a paragraph that is not right to left stays 0: nothing
    // moves, nothing is removed and no bracket is mirrored.
    if (FRIBIDI_IS_RTL(type) || type == FRIBIDI_TYPE_AN || FRIBIDI_IS_EXPLICIT_OR_BN(type) ||
        FRIBIDI_IS_ISOLATE(type) || code == FRIBIDI_CHAR_LRM) {
      return true;
    }
  }
  return false;
}

TextDirection paragraph_direction(std::string_view paragraph) {
  // The first strong letter outside isolates decides; only as much of the text is read as it
  // takes to find it, however long the paragraph.
  int isolates = 0;
  for (std::size_t i = 0; i < paragraph.size();) {
    const FriBidiCharType type = fribidi_get_bidi_type(next_code_point(paragraph, i));
    if (FRIBIDI_IS_ISOLATE(type)) {
      if (type == FRIBIDI_TYPE_PDI) {
        isolates = std::max(0, isolates - 1);
      } else {
        ++isolates;
      }
    } else if (isolates == 0 && FRIBIDI_IS_LETTER(type)) {
      return FRIBIDI_IS_RTL(type) ? TextDirection::RightToLeft : TextDirection::LeftToRight;
    }
  }
  return TextDirection::LeftToRight;
}

std::string_view visual_order(std::string_view text, std::string& storage, TextDirection base) {
  // A right-to-left paragraph moves even text without a right-to-left letter: "1(a)" reads
  // "(a)1" there.
  if (base != TextDirection::RightToLeft && !needs_reordering(text)) return text;
  storage.clear();
  storage.reserve(text.size() + text.size() / 2);
  std::size_t at = 0;
  while (true) {
    const std::size_t newline = text.find('\n', at);
    append_visual_line(text.substr(at, newline == std::string_view::npos ? newline : newline - at),
                       base, storage);
    if (newline == std::string_view::npos) break;
    storage.push_back('\n');
    at = newline + 1;
  }
  return storage;
}

std::string VisualLine::text() const {
  std::string out;
  out.reserve(glyphs.size() * 2);
  for (const VisualGlyph& glyph : glyphs) append_utf8(out, glyph.code);
  return out;
}

// append_visual_line, keeping where each character goes.
VisualLine visual_line(std::u32string_view line, TextDirection base) {
  VisualLine out;
  const std::size_t size = line.size();
  if (size == 0) return out;
  out.glyph_of.assign(size, VisualLine::kNotDrawn);
  const auto as_is = [&] {
    out.glyphs.clear();
    for (std::size_t i = 0; i < size; ++i) {
      out.glyph_of[i] = static_cast<std::uint32_t>(i);
      out.glyphs.push_back({line[i], static_cast<std::uint32_t>(i), 1, false});
    }
    return out;
  };
  Resolved resolved;
  if (!resolve(std::vector<FriBidiChar>(line.begin(), line.end()), base, resolved)) {
    return as_is();
  }
  const std::vector<FriBidiChar> shaped = shape(resolved);
  std::vector<FriBidiStrIndex> map;
  if (!reorder(resolved, true, map)) return as_is();
  out.right_to_left = FRIBIDI_IS_RTL(resolved.direction);
  std::vector<std::uint32_t> ligature_halves;  // the places that lam-alef ligatures left
  for (const FriBidiStrIndex at : map) {
    const auto logical = static_cast<std::uint32_t>(at);
    const FriBidiChar code = shaped[logical];
    if (invisible(code, resolved.types[logical])) {
      if (code == 0xFEFF && line[logical] != 0xFEFF) ligature_halves.push_back(logical);
      continue;
    }
    out.glyph_of[logical] = static_cast<std::uint32_t>(out.glyphs.size());
    out.glyphs.push_back({code, logical, 1, FRIBIDI_LEVEL_IS_RTL(resolved.levels[logical]) != 0});
  }
  // The ligature stands in the place of one of its letters; it is the glyph of both, so that
  // a caret after either stands beside it.
  const auto ligature = [&](std::size_t at) {
    if (at >= size) return VisualLine::kNotDrawn;
    const std::uint32_t glyph = out.glyph_of[at];
    return glyph != VisualLine::kNotDrawn && out.glyphs[glyph].code >= 0xFEF5 &&
                   out.glyphs[glyph].code <= 0xFEFC && out.glyphs[glyph].count == 1
               ? glyph
               : VisualLine::kNotDrawn;
  };
  for (const std::uint32_t half : ligature_halves) {
    if (const std::uint32_t glyph = ligature(half + 1); glyph != VisualLine::kNotDrawn) {
      out.glyphs[glyph].logical = half;
      out.glyphs[glyph].count = 2;
      out.glyph_of[half] = glyph;
    } else if (const std::uint32_t before = half > 0 ? ligature(half - 1) : VisualLine::kNotDrawn;
               before != VisualLine::kNotDrawn) {
      out.glyphs[before].count = 2;
      out.glyph_of[half] = before;
    }
  }
  return out;
}

std::vector<std::size_t> visual_indices(std::string_view paragraph, TextDirection base) {
  Resolved resolved;
  std::vector<FriBidiStrIndex> map;
  std::vector<std::size_t> order;
  if (!resolve(paragraph, base, resolved) || !reorder(resolved, false, map)) {
    for (std::size_t i = 0; i < resolved.text.size(); ++i) order.push_back(i);
    return order;
  }
  order.reserve(map.size());
  for (const FriBidiStrIndex at : map) {
    const auto i = static_cast<std::size_t>(at);
    if (!FRIBIDI_IS_EXPLICIT_OR_BN(resolved.types[i])) order.push_back(i);
  }
  return order;
}

}  // namespace movarin::gui
