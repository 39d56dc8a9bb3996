// The submit action and the selection rules.
#include "desktop/capture_submission.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "client/api_client.h"
#include "core/logging.h"
#include "core/png_encoder.h"
#include "core/text.h"

namespace movarin {
namespace {

// Float to unsigned 32-bit as a saturating cast does: negative (and NaN) to 0, too large to
// the maximum.
std::uint32_t saturate_u32(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

Point clamp_point(Point point, const Rect& bounds) {
  return {std::clamp(point.x, bounds.min.x, std::max(bounds.min.x, bounds.max.x)),
          std::clamp(point.y, bounds.min.y, std::max(bounds.min.y, bounds.max.y))};
}

Rect spanned(Point a, Point b) {
  return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}

// What the upload's form adds to the PNG besides the prompt: the heads of its parts, the
// other fields' values and the closing boundary, with room to spare.
constexpr std::size_t kFormRoom = 4 * 1024;

// Encoded straight from the screenshot's rows: a full screen of a large desktop would
// otherwise be copied whole first, in the frame that the user waits on. The PNG's buffer
// keeps room for the form around it (`prompt_size` and kFormRoom), which is then built in
// place instead of in a fresh copy of megabytes.
Result<std::string> encode_crop(const RgbaImage& image, const PixelCrop& crop,
                                std::size_t prompt_size) {
  return encode_png(view_rgba_image(image, crop.x, crop.y, crop.width, crop.height),
                    {.spare_capacity = prompt_size + kFormRoom});
}

void fail_check(CaptureWindow& window, std::string message) {
  log::debug(log::kDesktop, "capture not submitted: {}", message);
  window.status.live = live::Error{std::move(message)};
}

}  // namespace

Rect clip_rect(const Rect& rect, const Rect& bounds) {
  return {{std::max(rect.min.x, bounds.min.x), std::max(rect.min.y, bounds.min.y)},
          {std::min(rect.max.x, bounds.max.x), std::min(rect.max.y, bounds.max.y)}};
}

std::optional<PixelCrop> map_selection_to_pixels(const Rect& image_rect, const Rect& selection,
                                                 std::uint32_t image_width,
                                                 std::uint32_t image_height) {
  const Rect q = clip_rect(selection, image_rect);
  if (q.width() < kMinimumRegionPoints || q.height() < kMinimumRegionPoints) return std::nullopt;
  const float w = static_cast<float>(image_width);
  const float h = static_cast<float>(image_height);
  const float sx = w / std::max(image_rect.width(), 1.0f);
  const float sy = h / std::max(image_rect.height(), 1.0f);
  const std::uint32_t x0 = saturate_u32(std::floor((q.min.x - image_rect.min.x) * sx));
  const std::uint32_t y0 = saturate_u32(std::floor((q.min.y - image_rect.min.y) * sy));
  const std::uint32_t x1 = saturate_u32(std::min(std::ceil((q.max.x - image_rect.min.x) * sx), w));
  const std::uint32_t y1 = saturate_u32(std::min(std::ceil((q.max.y - image_rect.min.y) * sy), h));
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return PixelCrop{std::min(image_width, x0), std::min(image_height, y0), x1 - x0, y1 - y0};
}

Rect fit_image_rect(const Rect& area, std::uint32_t image_width, std::uint32_t image_height) {
  const float w = static_cast<float>(std::max<std::uint32_t>(image_width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(image_height, 1));
  const float scale = std::max(std::min(area.width() / w, area.height() / h), 0.01f);
  const Point centre = area.center();
  const float half_w = w * scale / 2;
  const float half_h = h * scale / 2;
  return {{centre.x - half_w, centre.y - half_h}, {centre.x + half_w, centre.y + half_h}};
}

std::string format_points(float points) {
  // nearbyint rounds in the default mode, to nearest with ties to even.
  return fmt::format("{:.0f}", std::nearbyint(static_cast<double>(points)));
}

std::string follow_up_text(const std::vector<ConversationMessage>& conversation,
                           std::string_view prompt) {
  std::string text =
      "Follow-up request for the same troubleshooting context.\nPrevious conversation:";
  for (const ConversationMessage& message : conversation) {
    std::string line = message.text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    text += fmt::format("\n{}: {}", message.from_assistant ? "Movarin" : "User", line);
  }
  text += fmt::format("\nNew follow-up question: {}", prompt);
  return text;
}

bool submit_enabled(const CaptureWindow& window) {
  return !is_running(window) && trim_space(window.prompt.text).size() >= kMinimumPromptBytes;
}

void prepare_transport_and_encoder(CaptureWindow& window) {
  if (window.submission.transport_and_encoder_prepared || !window.services.run_in_background ||
      !submit_enabled(window))
    return;
  window.submission.transport_and_encoder_prepared = true;
  // The session is dropped at once; what lasts is the library, mapped and initialised, and
  // the encoder's threads.
  window.services.run_in_background([] {
    (void)platform::create_http_session(std::string(kUserAgent));
    prepare_png_encoder();
  });
}

void apply_drag(CaptureWindow& window, const Rect& image_rect, const gui::DragResponse& drag) {
  CaptureSelection& selection = window.selection;
  std::optional<Point> pointer;
  if (drag.pointer) pointer = clamp_point(*drag.pointer, image_rect);
  if (drag.drag_started) {
    std::optional<Point> start = pointer;
    if (pointer && drag.press_origin) start = clamp_point(*drag.press_origin, image_rect);
    selection.drag_start = start;
    selection.drag_current = start;
  }
  if (drag.dragging) {
    selection.drag_current = pointer;
    if (selection.drag_start && pointer)
      selection.region = spanned(*selection.drag_start, *pointer);
  }
  if (drag.drag_released) {
    selection.drag_current = pointer;
    if (selection.drag_start && pointer) {
      const Rect rect = spanned(*selection.drag_start, *pointer);
      if (rect.width() >= kMinimumRegionPoints && rect.height() >= kMinimumRegionPoints) {
        selection.region = rect;
      }
    }
  }
}

void clear_selection(CaptureWindow& window) {
  window.selection.drag_start.reset();
  window.selection.drag_current.reset();
  window.selection.region.reset();
}

void submit_capture(CaptureWindow& window, const Rect& image_rect) {
  const std::string prompt(trim_space(window.prompt.text));
  if (prompt.size() < kMinimumPromptBytes) {
    return fail_check(window, "Please enter a troubleshooting question of at least 8 characters.");
  }
  const bool appended = window.prompt.follow_up_mode && !window.conversation.messages.empty();
  std::string request = appended ? follow_up_text(window.conversation.messages, prompt) : prompt;

  const RgbaImage& image = *window.screenshot.image;
  std::optional<PixelCrop> crop;
  if (window.selection.full_screen) {
    crop = PixelCrop{0, 0, image.width, image.height};
  } else if (window.selection.region) {
    crop = map_selection_to_pixels(image_rect, *window.selection.region, image.width, image.height);
  }
  if (!crop) {
    return fail_check(window,
                      "Draw over the screenshot to choose a region, or switch the capture mode to "
                      "Full Screen.");
  }

  auto png = encode_crop(image, *crop, request.size());
  if (!png) {
    return fail_check(window, "Unable to encode screenshot crop: " + png.error().outer_message());
  }
  const StoredAgentConfig& config = window.services.config;
  const std::uint64_t limit = config.runtime.max_screenshot_bytes;
  if (png->size() > limit) {
    return fail_check(window,
                      fmt::format("The cropped PNG is {} bytes, above the current backend limit "
                                  "of {} bytes.",
                                  png->size(), limit));
  }

  log::debug(log::kDesktop,
             "submitting a {}x{} crop at ({}, {}) of the image laid out from ({}, {}) to ({}, {})",
             crop->width, crop->height, crop->x, crop->y, image_rect.min.x, image_rect.min.y,
             image_rect.max.x, image_rect.max.y);
  SubmissionJob job{.server_url = config.server_url,
                    .device_token = config.device_token,
                    .png_bytes = std::move(*png),
                    .width = crop->width,
                    .height = crop->height,
                    .prompt = std::move(request),
                    .poll_interval_seconds =
                        std::max<std::uint64_t>(config.runtime.analysis_poll_interval_seconds, 2)};
  auto [sender, receiver] = Channel<SubmissionEvent>::create();

  if (!window.prompt.follow_up_mode) window.conversation.messages.clear();
  if (!appended) window.status.activity.clear();
  window.conversation.messages.push_back({prompt, false});
  push_activity(window, appended ? "Follow-up queued" : "Queued",
                window.selection.full_screen ? "Uploading the full screenshot to Movarin."
                                             : "Uploading the selected screen region to Movarin.",
                ActivityKind::Progress);
  window.analysis = {};
  window.conversation.append_next_answer = appended;
  window.submission.pending_prompt = prompt;
  window.submission.pending_capture_mode =
      std::string(window.selection.full_screen ? kCaptureModeFullScreen : kCaptureModeRegion);
  window.submission.worker_events = std::move(receiver);
  window.status.live = live::Running{};
  window.prompt.follow_up_mode = false;
  if (window.services.spawn_worker) window.services.spawn_worker(std::move(job), std::move(sender));
}

}  // namespace movarin
