// The capture window's submit action and selection rules: from a prompt and a region of the
// screenshot (or all of it) to one running submission worker.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/capture_window.h"
#include "gui/toolkit.h"

namespace movarin {

inline constexpr std::size_t kMinimumPromptBytes = 8;
inline constexpr float kMinimumRegionPoints = 4.0f;

struct PixelCrop {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelCrop&) const = default;
};

// The intersection of two rectangles (its size is negative when they do not overlap).
Rect clip_rect(const Rect& rect, const Rect& bounds);

// The selection in screen points mapped to whole screenshot pixels, grown outward at the
// edges; nothing when less than 4 points of it lie on the image.
std::optional<PixelCrop> map_selection_to_pixels(const Rect& image_rect, const Rect& selection,
                                                 std::uint32_t image_width,
                                                 std::uint32_t image_height);

// The screenshot scaled by one factor (at least 0.01) to fit `area`, centred in it.
Rect fit_image_rect(const Rect& area, std::uint32_t image_width, std::uint32_t image_height);

// A size in points as the region labels print it: no decimals, ties to the even number.
std::string format_points(float points);

// The prompt sent for a follow-up: the earlier conversation, one line per message, then the
// new question.
std::string follow_up_text(const std::vector<ConversationMessage>& conversation,
                           std::string_view prompt);

// The submit button's rule: no run in flight and a trimmed prompt of at least 8 bytes.
bool submit_enabled(const CaptureWindow& window);

// Once a question could be sent, starts the HTTP transport in the background (on Linux the
// first session maps and initialises libcurl, which takes longer than the upload of a full
// screen) and the PNG encoder's threads, so that the first submit waits for neither. Once
// per window; nothing is started without a background runner.
void prepare_transport_and_encoder(CaptureWindow& window);

// Follows the toolkit's drag over the screenshot laid out at `image_rect`, in points clamped
// to it. A drag begins where the button went down when that is known, not where the pointer
// had got to when the movement passed the toolkit's threshold.
void apply_drag(CaptureWindow& window, const Rect& image_rect, const gui::DragResponse& drag);
void clear_selection(CaptureWindow& window);

// Checks the prompt and the region, encodes the crop and starts one worker; a failed check
// leaves only its message in `status.live`.
void submit_capture(CaptureWindow& window, const Rect& image_rect);

}  // namespace movarin
