/*
 * Covers the path from a drawn selection and a typed prompt to a queued upload. Points on the
 * shown screenshot are mapped to whole pixels, the prompt is trimmed and checked, and the crop is
 * encoded to PNG against the configured byte limit. Each successful submit then hands one
 * SubmissionJob and its SubmissionSender to the spawn callback given to initial_capture_window.
 * The fixture's callback stores each pair instead of starting a worker, so tests can read the job
 * and send events back through the sender. A failed check changes only the live status; a
 * successful one starts a new conversation, or extends the old one in follow-up mode.
 */
#include "desktop/capture_submission.h"

#include <gtest/gtest.h>

#include "client/analysis.h"
#include "core/png_encoder.h"

namespace movarin {
namespace {

// Byte i gets i * 7 + i / 4 truncated to 8 bits, so neighbouring pixels and channels differ and a
// crop taken at the wrong offset encodes to a different PNG. Width is widened to size_t before the
// multiplication so it cannot overflow in 32 bits.
RgbaImage test_image(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, RgbaImage::Pixels(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 4);
  }
  return image;
}

// If encoding fails, the failure is recorded and an empty string is returned, so the comparisons
// that use it fail instead of dereferencing an empty result.
std::string png_text(const RgbaImage& image) {
  auto png = encode_png(image);
  EXPECT_TRUE(png);
  return png ? *png : std::string();
}

// Filled by the fixture's spawn callback: index n holds the job and the sender of the nth submit
// that got through every check.
struct Spawned {
  std::vector<SubmissionJob> jobs;
  std::vector<SubmissionSender> senders;
};

// The window is built around a 40 x 30 test image with the recording spawner. The prompt has
// whitespace on both sides, so tests can see that the job gets the trimmed text while the typed
// text is left alone.
class CaptureSubmissionTest : public ::testing::Test {
 protected:
  CaptureSubmissionTest() {
    StoredAgentConfig config;
    config.server_url = "http://127.0.0.1:9";
    config.device_token = "token";
    // The region test shows this interval of 1 reaching the job as 2, while the follow-up test's 7
    // passes through unchanged.
    config.runtime.analysis_poll_interval_seconds = 1;
    config.runtime.max_screenshot_bytes = 5242880;
    window_ = initial_capture_window(config, test_image(40, 30), {},
                                     [this](SubmissionJob job, SubmissionSender sender) {
                                       spawned_.jobs.push_back(std::move(job));
                                       spawned_.senders.push_back(std::move(sender));
                                     });
    window_.prompt.text = "  Why is the printer offline?\n";
  }

  // Empty unless the live status is an error, so an expectation on a submit that passed compares
  // against nothing.
  std::string error_message() const {
    auto* error = std::get_if<live::Error>(&window_.status.live);
    return error ? error->message : "";
  }

  // The corners are the minimum and the maximum, so a selection's pixel offset is its point offset
  // minus (10, 20).
  const Rect image_rect_{{10, 20}, {50, 50}};  // 40 x 30 points: one point per pixel
  Spawned spawned_;
  CaptureWindow window_;
};

// The 960 x 540 point rect shows 1920 x 1080 pixels, a scale of 2. The left edge 100.6 floors to
// 100 and the top 60.4 floors to 60. The right edge 601.4 ceils to 602 and the bottom 501.8 ceils
// to 502, giving x 100, y 60, width 502, height 442.
TEST(PixelMappingTest, WorkedExampleGrowsOutwardToWholePixels) {
  auto crop = map_selection_to_pixels({{100, 50}, {1060, 590}}, {{150.3f, 80.2f}, {400.7f, 300.9f}},
                                      1920, 1080);
  ASSERT_TRUE(crop);
  EXPECT_EQ(*crop, (PixelCrop{100, 60, 502, 442}));
}

// At scale 1 a 4 x 4 point selection passes, 3.9 points in either direction fails, and a selection
// wholly off the image clips to nothing and is refused.
TEST(PixelMappingTest, RegionsUnderFourPointsAfterClippingAreRefused) {
  const Rect image{{0, 0}, {100, 100}};
  EXPECT_TRUE(map_selection_to_pixels(image, {{10, 10}, {14, 14}}, 100, 100));
  EXPECT_FALSE(map_selection_to_pixels(image, {{10, 10}, {13.9f, 14}}, 100, 100));
  EXPECT_FALSE(map_selection_to_pixels(image, {{10, 10}, {14, 13.9f}}, 100, 100));
  EXPECT_FALSE(map_selection_to_pixels(image, {{200, 200}, {300, 300}}, 100, 100));
  // Partly outside: only the part on the image counts.
  auto crop = map_selection_to_pixels(image, {{-50, 90}, {20, 150}}, 100, 100);
  ASSERT_TRUE(crop);
  // Clipping {-50, 90}-{20, 150} to the image leaves {0, 90}-{20, 100}, which is 20 x 10 pixels at
  // (0, 90).
  EXPECT_EQ(*crop, (PixelCrop{0, 90, 20, 10}));
}

// Only line feeds inside messages become spaces: the first message's trailing carriage return
// survives in front of the separating line feed. The new question is appended as it is, its line
// feed included.
TEST(FollowUpTextTest, OneLinePerMessageWithLineFeedsFlattened) {
  const std::vector<ConversationMessage> conversation{{"first\nquestion\r", false},
                                                      {"an\nanswer", true}};
  EXPECT_EQ(follow_up_text(conversation, "and then?\nreally"),
            "Follow-up request for the same troubleshooting context.\n"
            "Previous conversation:\n"
            "User: first question\r\n"
            "Movarin: an answer\n"
            "New follow-up question: and then?\nreally");
}

// Points are clamped into the image and the region is normalised, so a drag from (10, 10) to (-20,
// 150) covers x 0..10 and y 10..100.
TEST(DragTest, SelectionFollowsThePointerAndKeepsSmallDragsOfTheLastFrame) {
  CaptureWindow window;
  const Rect image{{0, 0}, {100, 100}};
  apply_drag(window, image, {.drag_started = true, .pointer = Point{10, 10}});
  apply_drag(window, image, {.dragging = true, .pointer = Point{-20, 150}});  // clamped
  ASSERT_TRUE(window.selection.region);
  EXPECT_EQ(*window.selection.region, (Rect{{0, 10}, {10, 100}}));

  apply_drag(window, image, {.drag_started = true, .pointer = Point{50, 50}});
  apply_drag(window, image, {.dragging = true, .pointer = Point{52, 52}});
  // The release frame moves drag_current to the release point but leaves the region as the last
  // dragging frame set it.
  apply_drag(window, image, {.drag_released = true, .pointer = Point{53, 53}});
  EXPECT_EQ(*window.selection.region, (Rect{{50, 50}, {52, 52}}));
  EXPECT_EQ(*window.selection.drag_current, (Point{53, 53}));

  // A drag noticed only once the pointer moved on begins where the button went down.
  apply_drag(window, image,
             {.drag_started = true,
              .dragging = true,
              .pointer = Point{70, 80},
              .press_origin = Point{60, -5}});
  // The press origin is clamped like the pointer, so its y of -5 becomes 0.
  EXPECT_EQ(*window.selection.drag_start, (Point{60, 0}));
  EXPECT_EQ(*window.selection.region, (Rect{{60, 0}, {70, 80}}));

  // A dragging frame without a pointer position clears drag_current and keeps the region.
  apply_drag(window, image, {.dragging = true, .pointer = std::nullopt});
  EXPECT_FALSE(window.selection.drag_current);
  EXPECT_EQ(*window.selection.region, (Rect{{60, 0}, {70, 80}}));
  clear_selection(window);
  EXPECT_FALSE(window.selection.region || window.selection.drag_start ||
               window.selection.drag_current);
}

// The first failing check wins and sets only the live status. Follow-up mode, the log's single
// Ready entry and the spawn list stay as they were.
TEST_F(CaptureSubmissionTest, ChecksRunInOrderAndAFailureTouchesOnlyTheStatus) {
  window_.prompt.text = " \t1234567 \n";  // 7 bytes once trimmed
  window_.prompt.follow_up_mode = true;
  submit_capture(window_, image_rect_);
  EXPECT_EQ(error_message(), "Please enter a troubleshooting question of at least 8 characters.");

  window_.prompt.text = "éééé";  // four characters, eight bytes
  // The length rule counts bytes, so these eight bytes pass it and the missing region is reported
  // next.
  submit_capture(window_, image_rect_);
  EXPECT_EQ(error_message(),
            "Draw over the screenshot to choose a region, or switch the capture mode to Full "
            "Screen.");
  EXPECT_TRUE(window_.prompt.follow_up_mode);
  EXPECT_EQ(window_.status.activity.size(), 1u);
  EXPECT_TRUE(spawned_.jobs.empty());

  window_.selection.region = Rect{{100, 100}, {200, 200}};  // off the image
  submit_capture(window_, image_rect_);
  EXPECT_TRUE(spawned_.jobs.empty());
}

// Full screen skips the selection, so the PNG is the whole 40 x 30 image. A limit one byte under
// its size is refused with both numbers in the message; a limit equal to its size is accepted.
TEST_F(CaptureSubmissionTest, PngLimitIsInclusive) {
  window_.selection.full_screen = true;
  auto png = png_text(*window_.screenshot.image);
  window_.services.config.runtime.max_screenshot_bytes = png.size() - 1;
  submit_capture(window_, image_rect_);
  EXPECT_EQ(error_message(), "The cropped PNG is " + std::to_string(png.size()) +
                                 " bytes, above the current backend limit of " +
                                 std::to_string(png.size() - 1) + " bytes.");
  window_.services.config.runtime.max_screenshot_bytes = png.size();
  submit_capture(window_, image_rect_);
  ASSERT_EQ(spawned_.jobs.size(), 1u);
  EXPECT_EQ(spawned_.jobs[0].png_bytes, png);
}

// Relative to the image rect the selection spans x 2.5..10 and y 1..10. The left edge floors to 2,
// giving the 8 x 9 crop at (2, 1) that the PNG is compared with.
TEST_F(CaptureSubmissionTest, RegionSubmitStartsOneWorkerWithTheCrop) {
  window_.selection.region = Rect{{12.5f, 21}, {20, 30}};
  window_.conversation.messages = {{"old", false}, {"answer", true}};
  submit_capture(window_, image_rect_);

  ASSERT_EQ(spawned_.jobs.size(), 1u);
  const SubmissionJob& job = spawned_.jobs[0];
  EXPECT_EQ(job.server_url, "http://127.0.0.1:9");
  EXPECT_EQ(job.device_token, "token");
  EXPECT_EQ(job.prompt, "Why is the printer offline?");
  EXPECT_EQ(job.width, 8u);
  EXPECT_EQ(job.height, 9u);
  EXPECT_EQ(job.poll_interval_seconds, 2u);
  EXPECT_EQ(job.png_bytes, png_text(*crop_rgba_image(*window_.screenshot.image, 2, 1, 8, 9)));

  // Outside follow-up mode the earlier exchange is dropped, and the log restarts from a single
  // Queued entry.
  EXPECT_EQ(window_.conversation.messages,
            (std::vector<ConversationMessage>{{"Why is the printer offline?", false}}));
  ASSERT_EQ(window_.status.activity.size(), 1u);
  EXPECT_EQ(window_.status.activity[0],
            (ActivityEntry{"Queued", "Uploading the selected screen region to Movarin.",
                           ActivityKind::Progress}));
  EXPECT_EQ(window_.submission.pending_prompt, "Why is the printer offline?");
  EXPECT_EQ(window_.submission.pending_capture_mode, "Selected region");
  // The typed text stays in the box; only the job and the pending fields carry the trimmed form.
  EXPECT_EQ(window_.prompt.text, "  Why is the printer offline?\n");
  EXPECT_TRUE(is_running(window_));
  EXPECT_FALSE(submit_enabled(window_));
  EXPECT_TRUE(window_.submission.worker_events);
}

// In follow-up mode, follow_up_text builds the job prompt from the earlier messages. The log keeps
// Ready and gains one entry, and append_next_answer is set so the next answer is added after the
// new question instead of overwriting the first answer.
TEST_F(CaptureSubmissionTest, FollowUpKeepsTheLogAndAppendsTheNextAnswer) {
  window_.selection.full_screen = true;
  window_.selection.region = Rect{{12, 21}, {20, 30}};  // ignored in full-screen mode
  window_.conversation.messages = {{"first question", false}, {"first\nanswer", true}};
  window_.prompt.follow_up_mode = true;
  window_.services.config.runtime.analysis_poll_interval_seconds = 7;
  submit_capture(window_, image_rect_);

  ASSERT_EQ(spawned_.jobs.size(), 1u);
  EXPECT_EQ(spawned_.jobs[0].prompt,
            "Follow-up request for the same troubleshooting context.\nPrevious conversation:\n"
            "User: first question\nMovarin: first answer\n"
            "New follow-up question: Why is the printer offline?");
  // Full-screen mode ignores the region, so the whole 40 x 30 image is sent.
  EXPECT_EQ(spawned_.jobs[0].width, 40u);
  EXPECT_EQ(spawned_.jobs[0].height, 30u);
  EXPECT_EQ(spawned_.jobs[0].poll_interval_seconds, 7u);
  EXPECT_EQ(window_.conversation.messages.size(), 3u);
  ASSERT_EQ(window_.status.activity.size(), 2u);
  EXPECT_EQ(window_.status.activity[1],
            (ActivityEntry{"Follow-up queued", "Uploading the full screenshot to Movarin.",
                           ActivityKind::Progress}));
  EXPECT_TRUE(window_.conversation.append_next_answer);
  EXPECT_FALSE(window_.prompt.follow_up_mode);
  EXPECT_EQ(window_.submission.pending_capture_mode, "Full screen");
}

// The PNG keeps room for the upload's form, long follow-up prompt included, so that the
// form is built in the PNG's own buffer rather than in a copy.
TEST_F(CaptureSubmissionTest, ThePngHasRoomForItsForm) {
  window_.selection.full_screen = true;
  window_.conversation.messages = {{"first question", false}, {std::string(20'000, 'a'), true}};
  window_.prompt.follow_up_mode = true;
  submit_capture(window_, image_rect_);
  ASSERT_EQ(spawned_.jobs.size(), 1u);
  SubmissionJob& job = spawned_.jobs[0];
  const std::string png = job.png_bytes;
  // The PNG is copied and its data pointer is noted before the move, so the check below can tell
  // whether the multipart body reused that allocation.
  const char* buffer = job.png_bytes.data();
  auto parts = analysis_form({.bytes = std::move(job.png_bytes),
                              .file_name = "capture.png",
                              .mime_type = "image/png",
                              .prompt = job.prompt,
                              .title = std::nullopt,
                              .width = job.width,
                              .height = job.height});
  ASSERT_TRUE(parts);
  const MultipartBody body = encode_multipart(std::move(*parts));
  // Equal pointers show that the body was built in the PNG's own buffer; a reallocation would give
  // a different address.
  EXPECT_EQ(body.bytes.data(), buffer);
  EXPECT_NE(body.bytes.find(png), std::string::npos);
}

// Each submit installs a fresh receiver and drops the earlier one. Sending on the first worker's
// sender then returns false, while the newest worker is still heard.
TEST_F(CaptureSubmissionTest, ANewSubmitStopsListeningToTheOldWorker) {
  window_.selection.full_screen = true;
  submit_capture(window_, image_rect_);
  submit_capture(window_, image_rect_);
  ASSERT_EQ(spawned_.senders.size(), 2u);
  EXPECT_FALSE(spawned_.senders[0].send(SubmissionFailed{"old"}));
  EXPECT_TRUE(spawned_.senders[1].send(SubmissionFailed{"new"}));
}

// prepare_transport_and_encoder queues background work only once the prompt would pass the length
// check, and only once: repeated calls, and a call after a submit, add nothing.
TEST_F(CaptureSubmissionTest, TheTransportIsStartedOnceAQuestionCouldBeSent) {
  std::vector<std::function<void()>> work;
  window_.services.run_in_background = [&](std::function<void()> w) {
    work.push_back(std::move(w));
  };
  window_.prompt.text = " short ";
  prepare_transport_and_encoder(window_);
  EXPECT_TRUE(work.empty());
  window_.prompt.text = "Why is the printer offline?";
  prepare_transport_and_encoder(window_);
  prepare_transport_and_encoder(window_);
  ASSERT_EQ(work.size(), 1u);
  work[0]();
  window_.selection.full_screen = true;
  submit_capture(window_, image_rect_);
  prepare_transport_and_encoder(window_);
  EXPECT_EQ(spawned_.jobs.size(), 1u);
  EXPECT_EQ(work.size(), 1u);
}

}  // namespace
}  // namespace movarin
