// An upload holds the screenshot at most twice: the image as it was handed over, and the
// request body it is copied into once, which has exactly its final size; an image with room
// for the form becomes the body itself. The body is the very buffer that the transport sends
// from.
#include <gtest/gtest.h>

#include "client/analysis.h"
#include "support/allocation_probe.h"

namespace movarin::testing {
namespace {

constexpr std::size_t kImageSize = 4 * 1024 * 1024;
constexpr std::size_t kLarge = 1024 * 1024;

std::string image() {
  std::string bytes(kImageSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  return bytes;
}

// Keeps the request it is given and notes where its body lives.
class RecordingSession : public platform::HttpSession {
 public:
  Result<platform::HttpResponse> send(platform::HttpRequest request, std::stop_token) override {
    body_address = request.body.data();
    sent = std::move(request);
    platform::HttpResponse response;
    response.status = 201;
    response.body = R"({"ok":true,"analysisId":"a1","status":"QUEUED"})";
    return response;
  }
  const void* body_address = nullptr;
  platform::HttpRequest sent;
};

// A capture's upload of `bytes` as the image.
Result<SubmitAnalysisResponse> submit_image(const ApiClient& client, std::string bytes) {
  return submit_analysis(client, {.bytes = std::move(bytes),
                                  .file_name = "capture.png",
                                  .mime_type = "image/png",
                                  .prompt = "What is on screen?",
                                  .width = 1920,
                                  .height = 1080});
}

TEST(UploadMemoryTest, TheEncoderCopiesTheImageOnceIntoABodyOfExactlyItsSize) {
  std::vector<FormPart> parts;
  parts.push_back({"prompt", "why?", std::nullopt, std::nullopt});
  parts.push_back({"screenshot", image(), "capture.png", "image/png"});
  parts.push_back({"screenshotWidth", "1920", std::nullopt, std::nullopt});
  MultipartBody body;
  {
    AllocationProbe probe(kLarge);
    body = encode_multipart(std::move(parts));
    ASSERT_EQ(probe.count(), 1u);
    EXPECT_EQ(probe[0].address, body.bytes.data());
  }
  EXPECT_EQ(body.bytes.capacity(), body.bytes.size());
  EXPECT_GT(body.bytes.size(), kImageSize);
  EXPECT_LT(body.bytes.size(), kImageSize + 512);
  EXPECT_NE(body.bytes.find(image()), std::string::npos);
}

TEST(UploadMemoryTest, SubmitAnalysisHandsTheBodyToTheTransportWithoutACopy) {
  auto http = std::make_shared<RecordingSession>();
  const std::string token = "tok-1";
  ApiClient client("http://srv", &token, http);
  std::string bytes = image();
  {
    AllocationProbe probe(kLarge);
    auto reply = submit_image(client, std::move(bytes));
    ASSERT_TRUE(reply) << reply.error().chain_text();
    // The body alone: not the form's copy, not the request's, not the transport's.
    ASSERT_EQ(probe.count(), 1u);
    EXPECT_EQ(probe[0].address, http->body_address);
    EXPECT_EQ(probe[0].address, http->sent.body.data());
  }
  EXPECT_EQ(http->sent.body.capacity(), http->sent.body.size());
  EXPECT_NE(http->sent.body.find(image()), std::string::npos);
}

// An image encoded with room for its form (as a capture is) is never copied: the body is
// built in the image's own buffer.
TEST(UploadMemoryTest, AnImageWithRoomForTheFormBecomesTheBodyInPlace) {
  auto http = std::make_shared<RecordingSession>();
  const std::string token = "tok-1";
  ApiClient client("http://srv", &token, http);
  std::string bytes;
  bytes.reserve(kImageSize + 4096);
  bytes += image();
  const char* buffer = bytes.data();
  {
    AllocationProbe probe(kLarge);
    auto reply = submit_image(client, std::move(bytes));
    ASSERT_TRUE(reply) << reply.error().chain_text();
    EXPECT_EQ(probe.count(), 0u);
  }
  EXPECT_EQ(http->sent.body.data(), buffer);
  EXPECT_NE(http->sent.body.find(image()), std::string::npos);
}

TEST(UploadMemoryTest, TheTransportTakesTheBodyOverWithoutCopyingIt) {
  auto http = platform::create_http_session("movarin-agent/0.1.0");
  ASSERT_TRUE(http);
  platform::HttpRequest request{"POST", "http://127.0.0.1:1/api/v1/agent/analyses", {}, image()};
  AllocationProbe probe(kLarge);
  // Nothing listens there: the request is shaped for sending, then cannot connect.
  auto response = (*http)->send(std::move(request));
  EXPECT_FALSE(response);
  EXPECT_EQ(probe.count(), 0u);
}

}  // namespace
}  // namespace movarin::testing
