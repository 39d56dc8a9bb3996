// The toolkit layer over Dear ImGui that window layouts are written in: a theme value,
// panels, cards, rows (left to right, wrapping, right to left), columns, scroll areas,
// floating windows, rich text, buttons, text edits, separators, a spinner, a painter and
// drag responses. Every function works on the frame that the shell is running.
//
// Containers take their content as a callable: card(style, [&] { row([&] { ... }); }).
// Rows centre their items vertically using the sizes the items had in the previous frame;
// the shell draws the first frames of a window before it shows it, so this never shows.
//
// Written in toolkit_layout.cpp (the layout engine: items, rows, columns, cards, scroll areas,
// panels), toolkit_text.cpp (labels, wrapping and its cache), toolkit_theme.cpp,
// toolkit_widgets.cpp (with the keyboard's order across windows and interact) and
// toolkit_painter.cpp (with the whole-pixel strokes); toolkit_internal.h is what they share.
//
// Index of this file:
//   Theme
//   Text
//   Widgets
//   Containers: rows, columns, cards, scroll areas, panels, floating windows
//   Painter
//   Interaction
#pragma once

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/bidi.h"
#include "gui/fonts.h"
#include "gui/geometry.h"
#include "gui/layout_math.h"
#include "gui/shell.h"

namespace movarin::gui {

// [SECTION] Theme

struct WidgetVisuals {
  Rgba bg_fill;       // fill of framed widgets (check boxes, text edits without their own)
  Rgba weak_bg_fill;  // fill of buttons
  Stroke bg_stroke;   // outline of the widget's frame; for non-interactive widgets, separators
  Stroke fg_stroke;   // text and marks on the widget
};

struct Theme {
  // The colour of every text that sets none of its own; without it, non-interactive text
  // takes noninteractive.fg_stroke and widget captions their state's fg_stroke.
  std::optional<Rgba> text_override;
  WidgetVisuals noninteractive;
  WidgetVisuals inactive;
  WidgetVisuals hovered;
  WidgetVisuals active;
  WidgetVisuals open;
  Rgba selection_fill;
  Stroke selection_stroke;
  Rgba faint_bg;
  Rgba extreme_bg;  // behind text edits and scroll bars
  Rgba code_bg;
  Rgba window_fill;
  Rgba panel_fill;
};

// The dark base theme that windows change.
Theme dark_theme();
// Sets the theme for what is drawn from now on; windows call it at the start of each frame.
void apply_theme(const Theme& theme);
const Theme& current_theme();
// The colour of text that sets none of its own.
Rgba text_colour();

// [SECTION] Text

struct TextStyle {
  float size = kBodyTextSize;
  std::optional<Rgba> colour;
  bool strong = false;
  bool monospace = false;
};

inline TextStyle sized(float size, std::optional<Rgba> colour = {}) {
  return {.size = size, .colour = colour};
}
inline TextStyle coloured(Rgba colour) {
  return {.colour = colour};
}
inline TextStyle strong(Rgba colour, float size = kBodyTextSize) {
  return {.size = size, .colour = colour, .strong = true};
}

// Every text is given in reading order and drawn in visual order (gui/bidi.h): right-to-left
// runs from the right, Arabic joined. Wrapped texts are broken in reading order and each
// row is then ordered in the direction of its paragraph.

// One line of text, not wrapped. Meant for the program's own short texts: what lies beyond
// kLabelLimit bytes is not drawn.
void label(std::string_view text, const TextStyle& style = {});
// Text of any size wrapped at the right edge of the space available. A long text is wrapped
// once and kept while it, its style and its width stay the same, and only its rows that lie
// in view are drawn, so that it costs the same each frame whatever its size.
void wrapped_label(std::string_view text, const TextStyle& style = {});
// The size the text takes on one line (the first kLabelLimit bytes of it).
Vec2 text_size(std::string_view text, const TextStyle& style = {});

inline constexpr std::size_t kLabelLimit = 4096;

// One row of wrapped text: the bytes [begin, end) of the text, and the direction of the
// paragraph (line) it belongs to, which orders the row when it is drawn.
struct TextRow {
  std::size_t begin = 0;
  std::size_t end = 0;
  TextDirection direction = TextDirection::LeftToRight;
};
// The rows of `text` wrapped at `width` points: at line feeds, between words where a word
// does not fit, inside a word wider than the width, and after at most kRowLimit bytes. There
// is always at least one row. Takes time in proportion to the text's length, whatever its
// shape.
std::vector<TextRow> wrap_text(std::string_view text, const TextStyle& style, float width);
inline constexpr std::size_t kRowLimit = 1024;
// The same rows, wrapped once and kept while the text (where it lies and a sample of its
// bytes), its style and the width stay the same and a frame now and then asks for them: for
// long texts that a window draws row by row itself. The rows stay valid to the frame's end.
std::span<const TextRow> kept_rows(std::string_view text, const TextStyle& style, float width);
// The widest of those rows.
float rows_width(std::string_view text, std::span<const TextRow> rows, const TextStyle& style);
// The height of one row of text in the style.
float line_height(const TextStyle& style = {});
// The vertical gap that follows every item, and the horizontal one between the items of a row.
float item_spacing();
float item_spacing_x();
// The part of the current window that shows on screen, in window points.
Rect visible_rect();

// Extra vertical space, on top of the usual gap between items.
void space(float points);

// [SECTION] Widgets

// Widgets. Each returns whether it was used in this frame. Labels double as identities
// inside one id_scope: give repeated widgets (a "Copy" per message) a scope each.

struct ButtonOptions {
  TextStyle text;  // the caption's style; its colour defaults to the theme's
  bool enabled = true;
  bool small = false;
  std::optional<Vec2> size;  // exactly this size when given
};
bool button(std::string_view caption, const ButtonOptions& options = {});
inline bool small_button(std::string_view caption, bool enabled = true) {
  return button(caption, {.enabled = enabled, .small = true});
}

// A button that shows whether its value is the selected one.
bool selectable(std::string_view caption, bool selected, const TextStyle& text = {});
bool checkbox(std::string_view caption, bool& value);

// A single-line text edit bound to `value`, showing `hint` while it is empty. The width
// defaults to all that is available.
inline constexpr float kFill = std::numeric_limits<float>::infinity();
struct TextEditResult {
  bool changed = false;  // the value was edited in this frame
  bool entered = false;  // Enter was pressed in the field
};
TextEditResult text_edit(std::string& value, std::string_view hint, float width = kFill);

// A vertical line inside a row, a horizontal line across the space available elsewhere.
void separator();

// A rotating arc, sized to the body text by default; keeps its window repainting.
void spinner(float size = 0.0f);

// [SECTION] Containers: rows, columns, cards, scroll areas, panels, floating windows

// Layout state that containers use; open_* and close_* must pair, the templates below do.

void open_row(bool wrap);
void close_row();
void open_right_to_left();
void close_right_to_left();
void open_right_aligned();
void close_right_aligned();
void open_column(float width);
void close_column();

struct CardStyle {
  Stroke stroke;
  Rgba fill = kTransparent;
  float corner_radius = 0.0f;
  Margin inner;
  // Reach the right edge of the space available, whatever the content's width.
  bool fill_width = false;
};
void open_card(const CardStyle& style);
// The card's outer rectangle in this frame.
Rect close_card();

struct ScrollOptions {
  float max_height = kFill;
  bool shrink_width = true;   // as narrow as the content, within what is available
  bool shrink_height = true;  // as low as the content, within max_height
  bool stick_to_bottom = false;
};
void open_scroll_area(std::string_view id, const ScrollOptions& options);
void close_scroll_area();

void open_bottom_panel(std::string_view id);
void close_bottom_panel();
void open_central_panel(std::string_view id);
void close_central_panel();

struct FloatingWindowOptions {
  std::string title;
  Vec2 default_size{400.0f, 300.0f};
  Vec2 min_size{0.0f, 0.0f};
  // The top-left corner at first; centred in the window without it.
  std::optional<Vec2> default_position;
};
// Returns whether the content is to be drawn (not collapsed); close_floating_window must
// follow either way.
bool open_floating_window(const FloatingWindowOptions& options, bool& open);
void close_floating_window();

void push_id(std::string_view id);
void push_id(const void* id);
void push_id(int id);
void pop_id();

// A left-to-right row, items centred vertically. A wrapping row moves items that do not fit
// to the next line; a plain row does not wrap.
template <class F>
void row(F&& body) {
  open_row(true);
  std::forward<F>(body)();
  close_row();
}
template <class F>
void plain_row(F&& body) {
  open_row(false);
  std::forward<F>(body)();
  close_row();
}
// Inside a row: takes the rest of the row and places its items from the right edge
// leftwards, the first one called at the right edge.
template <class F>
void right_to_left(F&& body) {
  open_right_to_left();
  std::forward<F>(body)();
  close_right_to_left();
}
// Inside a row: takes the rest of the row and places its items left to right so that the
// last one called ends at the right edge. They look as in a right-to-left group called in
// the opposite order, and the keyboard reaches them in the order they read.
template <class F>
void right_aligned(F&& body) {
  open_right_aligned();
  std::forward<F>(body)();
  close_right_aligned();
}
// A top-down column exactly `width` wide.
template <class F>
void column(float width, F&& body) {
  open_column(width);
  std::forward<F>(body)();
  close_column();
}
// `count` top-down columns of equal width side by side; body(i) fills column i.
void open_equal_columns(int count);
void next_equal_column();
void close_equal_columns();
template <class F>
void equal_columns(int count, F&& body) {
  open_equal_columns(count);
  for (int i = 0; i < count; ++i) {
    if (i > 0) next_equal_column();
    body(i);
  }
  close_equal_columns();
}
template <class F>
Rect card(const CardStyle& style, F&& body) {
  open_card(style);
  std::forward<F>(body)();
  return close_card();
}
template <class F>
void scroll_area(std::string_view id, const ScrollOptions& options, F&& body) {
  open_scroll_area(id, options);
  std::forward<F>(body)();
  close_scroll_area();
}
// Panels: draw the bottom panel first; the central panel takes what it leaves.
template <class F>
void bottom_panel(std::string_view id, F&& body) {
  open_bottom_panel(id);
  std::forward<F>(body)();
  close_bottom_panel();
}
template <class F>
void central_panel(std::string_view id, F&& body) {
  open_central_panel(id);
  std::forward<F>(body)();
  close_central_panel();
}
template <class F>
void floating_window(const FloatingWindowOptions& options, bool& open, F&& body) {
  if (open_floating_window(options, open)) std::forward<F>(body)();
  close_floating_window();
}
template <class Id, class F>
void id_scope(const Id& id, F&& body) {
  push_id(id);
  std::forward<F>(body)();
  pop_id();
}

// The space left for content at the cursor: from the cursor to the bottom right of the
// enclosing region (the panel, card, column or scroll area), in window points.
Rect available_rect();
float available_width();
// The rectangle of the widget or container drawn last.
Rect last_item_rect();

// [SECTION] Painter

// Painter: draws into the current window, in window points, clipped to `clip`.

enum class StrokeSide { Centered, Inside, Outside };

class Painter {
 public:
  explicit Painter(Rect clip);
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  ~Painter();

  void fill_rect(Rect rect, Rgba colour, float corner_radius = 0.0f);
  void stroke_rect(Rect rect, Stroke stroke, float corner_radius = 0.0f,
                   StrokeSide side = StrokeSide::Centered);
  void line(Vec2 from, Vec2 to, Stroke stroke);
  // A card's frame (fill and outline, as cards draw theirs) over `rect`.
  void frame(Rect rect, const CardStyle& style);
  // Draws the text with the given corner or edge of its box at `at`; returns the box. A row
  // of a wrapped text is drawn with the direction of its paragraph (TextRow::direction).
  Rect text(Vec2 at, Anchor anchor, std::string_view text, const TextStyle& style = {},
            TextDirection direction = TextDirection::Auto);
  // The texture stretched over `rect`, untinted.
  void image(const Texture& texture, Rect rect, Vec2 uv_min = {0.0f, 0.0f},
             Vec2 uv_max = {1.0f, 1.0f});

 private:
  Rect clip_;
};

// [SECTION] Interaction

// Interaction with a rectangle of the current window that takes clicks and drags. A drag
// starts once the pointer, pressed on the rectangle, moved past a small threshold.
struct DragResponse {
  bool hovered = false;
  bool clicked = false;
  bool drag_started = false;
  bool dragging = false;  // also in the frame the drag started
  bool drag_released = false;
  std::optional<Vec2> pointer;       // the latest pointer position, if the pointer is known
  std::optional<Vec2> press_origin;  // where the button went down, while it is held
};
DragResponse interact(Rect rect, std::string_view id);

}  // namespace movarin::gui
