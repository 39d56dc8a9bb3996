// The toolkit's text: labels, wrapped labels and the one cache of wrapped long texts.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "gui/toolkit.h"
#include "gui/toolkit_internal.h"

namespace movarin::gui {

FontFace face_of(const TextStyle& style) {
  return style.monospace ? FontFace::Monospace
         : style.strong  ? FontFace::Strong
                         : FontFace::Proportional;
}

// The font of a text about to be drawn or measured; what the atlas lacks for it is noted.
ImFont* font_of(const TextStyle& style, std::string_view text) {
  note_text(text, face_of(style), style.size);
  return font(face_of(style), style.size);
}

// The size of a text already in visual order.
Vec2 shown_size(std::string_view shown, const TextStyle& style) {
  ImFont* f = font_of(style, shown);
  return vec(
      f->CalcTextSizeA(font_points(*f), FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size()));
}

namespace {

// A row of a wrapped text in visual order.
std::string_view row_text(std::string_view text, const TextRow& row, std::string& storage) {
  return visual_order(text.substr(row.begin, row.end - row.begin), storage, row.direction);
}

// Where the character after the one at `at` starts, at most `end`; bytes that continue no
// character count as characters of their own, so that a step never passes four bytes.
std::size_t next_character(std::string_view text, std::size_t at, std::size_t end) {
  const std::size_t limit = std::min(end, at + 4);
  return std::min(utf8_skip_continuations(text, at + 1, limit), end);
}

// Texts up to this size are wrapped again every frame, which costs nothing at this size;
// longer ones are wrapped once and kept.
constexpr std::size_t kDirectTextLimit = 2048;

// Long wrapped texts, wrapped once and drawn row by row: the one cache of wrapped rows, for
// wrapped labels and for the rows that windows draw themselves (kept_rows). The key names the
// text by where it lies and a sample of its bytes: a text changed in place, same size, same buffer,
// would be missed only if every sampled byte stayed the same, and then it is still drawn whole,
// only broken at the old places.
struct WrapKey {
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t sample = 0;
  const ImFont* font = nullptr;
  float width = 0.0f;
  bool operator==(const WrapKey&) const = default;
};
struct WrapKeyHash {
  std::size_t operator()(const WrapKey& k) const {
    std::size_t h = std::hash<const void*>()(k.data);
    for (const std::size_t v :
         {k.size, k.sample, std::hash<const void*>()(k.font), std::hash<float>()(k.width)}) {
      h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
};
struct WrapEntry {
  std::vector<TextRow> rows;
  float width = -1.0f;     // the widest row, once a label needed it
  int right_to_left = -1;  // whether a row is, once a label needed to know
  int used = 0;            // the frame it was last drawn in
};
struct WrapCache {
  ImGuiContext* context = nullptr;
  std::uint64_t atlas_generation = 0;
  int frame = 0;
  std::unordered_map<WrapKey, WrapEntry, WrapKeyHash> entries;
};
WrapCache g_wraps;

std::size_t sample_bytes(std::string_view text) {
  constexpr std::size_t kSamples = 256;
  std::size_t h = 1469598103934665603ULL;
  const std::size_t step = std::max<std::size_t>(1, text.size() / kSamples);
  for (std::size_t i = 0; i < text.size(); i += step) {
    h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ULL;
  }
  if (!text.empty()) h = (h ^ static_cast<unsigned char>(text.back())) * 1099511628211ULL;
  return h;
}

bool is_break_blank(char c) {
  return c == ' ' || c == '\t';
}

// The GUI library may break after any double quotation mark. After one that opens a quote
// (at the row's start or after a blank, with the word right after it) that leaves the mark
// at the end of a row, apart from the word it opens.
bool breaks_after_opening_quote(std::string_view text, std::size_t s, std::size_t end,
                                std::size_t line_end) {
  return end > s && end < line_end && text[end - 1] == '"' && !is_break_blank(text[end]) &&
         (end - 1 == s || is_break_blank(text[end - 2]));
}

// Where a row that starts at `s` and holds one word wider than `width` is cut: after the
// last character that fits, and after one character at least.
std::size_t cut_at_width(const ImFont& f, float scale, std::string_view text, std::size_t s,
                         std::size_t limit, float width) {
  float used = 0.0f;
  std::size_t at = s;
  while (at < limit) {
    const std::size_t next = next_character(text, at, limit);
    const CodePoint code = decode_code_point(text.substr(0, next), at);
    const float advance = code.value <= IM_UNICODE_CODEPOINT_MAX
                              ? f.GetCharAdvance(static_cast<ImWchar>(code.value))
                              : f.FallbackAdvanceX;
    used += advance * scale;
    if (used > width && at > s) break;
    at = next;
  }
  return at;
}

void wrap_rows(const ImFont& f, float size, std::string_view text, float width,
               std::vector<TextRow>& rows) {
  const float scale = size / f.FontSize;  // advances are stored at the rasterised size
  width = std::max(width, 1.0f);
  const char* base = text.data();
  std::size_t at = 0;
  while (true) {
    const std::size_t newline = text.find('\n', at);
    const std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
    const TextDirection direction = paragraph_direction(text.substr(at, line_end - at));
    std::size_t s = at;
    do {
      // The wrapping function is given at most one row's worth of bytes, so that a line of
      // glyphs without width costs no more than any other.
      std::size_t limit = std::min(line_end, s + kRowLimit);
      if (limit < line_end) limit = utf8_character_start(text, limit, s);
      std::size_t end = static_cast<std::size_t>(
          f.CalcWordWrapPositionA(scale, base + s, base + limit, width) - base);
      if (end <= s) end = next_character(text, s, line_end);
      if (breaks_after_opening_quote(text, s, end, line_end)) {
        // The mark goes to the next row with its word; a quoted word wider than a row is cut
        // where the row ends, like any such word.
        std::size_t before = end - 1;
        while (before > s && is_break_blank(text[before - 1])) --before;
        end = before > s ? before : cut_at_width(f, scale, text, s, limit, width);
      }
      rows.push_back({s, std::min(end, line_end), direction});
      s = end;
      // The blanks where a line was broken belong to neither row.
      while (s < line_end && is_break_blank(text[s])) ++s;
    } while (s < line_end);
    if (newline == std::string_view::npos) break;
    at = newline + 1;
  }
}

WrapEntry& cached_wrap(std::string_view text, const TextStyle& style, ImFont* f, float width) {
  const WrapKey key{text.data(), text.size(), sample_bytes(text), f, width};
  WrapEntry& entry = g_wraps.entries[key];
  if (entry.rows.empty()) {
    // A text wrapped anew at another width (a window being resized) lets go of its rows at
    // the widths that no longer show: a long text's rows take megabytes at each.
    std::erase_if(g_wraps.entries, [&](const auto& other) {
      const WrapKey& k = other.first;
      return k.data == key.data && k.size == key.size && k.sample == key.sample &&
             k.font == key.font && k.width != key.width && other.second.used != g_wraps.frame;
    });
    entry.rows = wrap_text(text, style, width);
  }
  entry.used = g_wraps.frame;
  return entry;
}

}  // namespace

void begin_text_frame() {
  // Wrapped texts belong to the window that drew them, and are let go once no frame has
  // drawn them for a while.
  if (g_wraps.context != ImGui::GetCurrentContext() ||
      g_wraps.atlas_generation != atlas_generation()) {
    // Rows measured with stand-in glyphs or sizes are measured again with the real ones.
    g_wraps.entries.clear();
    g_wraps.context = ImGui::GetCurrentContext();
    g_wraps.atlas_generation = atlas_generation();
  }
  if (++g_wraps.frame % 64 == 0) {
    std::erase_if(g_wraps.entries,
                  [](const auto& entry) { return g_wraps.frame - entry.second.used > 64; });
  }
}

// Text

void label(std::string_view text, const TextStyle& style) {
  std::string storage;
  const std::string_view shown = visual_order(utf8_prefix(text, kLabelLimit), storage);
  begin_item();
  {
    TextScope scope(style, text_colour(), shown);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  }
  end_item();
}

void wrapped_label(std::string_view text, const TextStyle& style) {
  // Rows of right-to-left paragraphs end at the right edge of the space available, where
  // readers of Arabic and Hebrew look for them; in a row, or in a container that takes its
  // width from its content, they end where the label's widest row does.
  const bool own_box = enclosing_line_layout() != nullptr || current_region().hugs;
  begin_item();
  // Wrapped here in reading order, not by the GUI library, which wraps a text in the order
  // it is drawn and may break after an opening quotation mark; each row is ordered by itself.
  const bool direct = text.size() <= kDirectTextLimit;
  ImFont* f = font_of(style);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float wrap_width = std::max(1.0f, current_region().right - at.x);
  WrapEntry own;
  if (direct) own.rows = wrap_text(text, style, wrap_width);
  WrapEntry& wrapped = direct ? own : cached_wrap(text, style, f, wrap_width);
  if (wrapped.width < 0.0f) wrapped.width = rows_width(text, wrapped.rows, style);
  if (wrapped.right_to_left < 0) {
    wrapped.right_to_left = std::ranges::any_of(wrapped.rows, [](const TextRow& row) {
      return row.direction == TextDirection::RightToLeft;
    });
  }
  const float box = wrapped.right_to_left != 0 && !own_box
                        ? std::max(wrapped.width, current_region().right - at.x)
                        : wrapped.width;
  const float row_height = font_points(*f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 clip_min = draw->GetClipRectMin();
  const ImVec2 clip_max = draw->GetClipRectMax();
  const std::size_t count = wrapped.rows.size();
  const auto row_at = [&](float y) {
    const float row = std::floor((y - at.y) / row_height);
    if (!(row > 0.0f)) return std::size_t{0};
    return std::min(count, static_cast<std::size_t>(row));
  };
  const ImU32 colour = im(style.colour.value_or(text_colour()));
  std::string storage;
  for (std::size_t i = row_at(clip_min.y); i < std::min(count, row_at(clip_max.y) + 1); ++i) {
    const std::string_view shown = row_text(text, wrapped.rows[i], storage);
    note_text(shown, face_of(style), style.size);
    float x = at.x;
    if (wrapped.rows[i].direction == TextDirection::RightToLeft) {
      x += box - f->CalcTextSizeA(font_points(*f), FLT_MAX, 0.0f, shown.data(),
                                  shown.data() + shown.size())
                     .x;
    }
    draw->AddText(f, font_points(*f), {x, at.y + row_height * static_cast<float>(i)}, colour,
                  shown.data(), shown.data() + shown.size());
  }
  ImGui::Dummy({box, row_height * static_cast<float>(count)});
  end_item();
}

Vec2 text_size(std::string_view text, const TextStyle& style) {
  std::string storage;
  return shown_size(visual_order(utf8_prefix(text, kLabelLimit), storage), style);
}

std::vector<TextRow> wrap_text(std::string_view text, const TextStyle& style, float width) {
  std::vector<TextRow> rows;
  // What the atlas lacks is noted with the wrapping; rows measured with stand-ins are
  // measured again once the atlas changed (atlas_generation).
  ImFont* f = font_of(style, text);
  wrap_rows(*f, font_points(*f), text, width, rows);
  return rows;
}

std::span<const TextRow> kept_rows(std::string_view text, const TextStyle& style, float width) {
  return cached_wrap(text, style, font_of(style), width).rows;
}

float rows_width(std::string_view text, std::span<const TextRow> rows, const TextStyle& style) {
  ImFont* f = font_of(style);
  float widest = 0.0f;
  std::string storage;
  for (const TextRow& row : rows) {
    const std::string_view shown = row_text(text, row, storage);
    widest = std::max(widest, f->CalcTextSizeA(font_points(*f), FLT_MAX, 0.0f, shown.data(),
                                               shown.data() + shown.size())
                                  .x);
  }
  return widest;
}

float line_height(const TextStyle& style) {
  return font_points(*font_of(style));
}

}  // namespace movarin::gui
