// The multipart upload as the development server's multipart parser reads it.
#include <gtest/gtest.h>

#include "client/analysis.h"
#include "devserver.h"

namespace movarin {
namespace {

TEST(AnalysisUploadTest, CaptureUploadPartsArriveInOrder) {
  devserver::DevServer server;
  // The explicit length keeps the bytes after the embedded NUL. The CR LF and "--tail" inside the
  // image check that file bytes resembling multipart line ends and boundaries arrive unchanged.
  const std::string png("\x89PNG\r\n\x1a\n\0binary\r\n--tail", 24);
  // The client is given this string's address, so the token set after registration is the one the
  // upload sends.
  std::string token;  // the registration's, once it has answered
  auto client = build_api_client(server.url(), &token);
  ASSERT_TRUE(client);
  auto registered = client->call<json::Value>(
      {.method = "POST",
       .path = "/agent/register",
       .authorized = false,
       .body =
           R"({"activationCode":"DEV-ACTIVATION-CODE","fingerprint":null,"name":"n","platform":"windows","version":"0.1.0"})",
       .context = "register"});
  ASSERT_TRUE(registered) << registered.error().chain_text();
  token = server.last_token();

  // A two-line prompt and a height of 0 check that values are passed as given, not dropped or
  // rewritten.
  auto reply = submit_analysis(*client, {.bytes = png,
                                         .file_name = "capture.png",
                                         .mime_type = "image/png",
                                         .prompt = "Follow-up request\nline two",
                                         .width = 1920u,
                                         .height = 0u});
  ASSERT_TRUE(reply) << reply.error().chain_text();
  auto analyses = server.analyses();
  ASSERT_EQ(analyses.size(), 1u);
  const auto& parts = analyses[0].parts;
  // Four parts in a fixed order: prompt, screenshot, width, height. No title was given, so none is
  // sent.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "prompt");
  EXPECT_EQ(parts[0].content, "Follow-up request\nline two");
  EXPECT_EQ(parts[1].name, "screenshot");
  EXPECT_EQ(parts[1].filename, "capture.png");
  EXPECT_EQ(parts[1].content_type, "image/png");
  EXPECT_EQ(parts[1].content, png);
  EXPECT_EQ(parts[2].name, "screenshotWidth");
  EXPECT_EQ(parts[2].content, "1920");
  EXPECT_EQ(parts[3].name, "screenshotHeight");
  EXPECT_EQ(parts[3].content, "0");
  // The boundary is random, so only the header's prefix is checked.
  EXPECT_TRUE(server.requests()
                  .back()
                  .header("Content-Type")
                  .starts_with("multipart/form-data; boundary="));
}

}  // namespace
}  // namespace movarin
