#include "client/encoding.h"

#include <gtest/gtest.h>

namespace movarin {
namespace {

TEST(EncodingTest, FormEncoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"0.1.0", "0.1.0"},           {"1.2.0+5", "1.2.0%2B5"}, {"a b", "a+b"}, {"-_.*", "-_.*"},
      {"~/?&=", "%7E%2F%3F%26%3D"}, {"é", "%C3%A9"},          {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_encode(text), encoded) << text;
  EXPECT_EQ(form_encode_query({{"status", "PENDING"}, {"limit", "10"}}), "status=PENDING&limit=10");
}

TEST(EncodingTest, IdsStayOnePathSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"cmd_01-A.b~", "cmd_01-A.b~"},
      {"a/../../x?y", "a%2F..%2F..%2Fx%3Fy"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"id#frag", "id%23frag"},
      {"sp ace", "sp%20ace"},
  };
  for (const auto& [id, segment] : cases) EXPECT_EQ(encode_path_segment(id), segment) << id;
}

TEST(EncodingTest, MultipartBodyFollowsTheFormRules) {
  MultipartBody body =
      encode_multipart({{"prompt", "why?", std::nullopt, std::nullopt},
                        {"screenshot", std::string("\x89PNG\0\r\n", 7), "a.png", "image/png"}});
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(body.content_type.starts_with(prefix));
  const std::string boundary = body.content_type.substr(prefix.size());
  EXPECT_EQ(body.bytes,
            "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\nwhy?\r\n" + "--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"screenshot\"; filename=\"a.png\"\r\n"
                "Content-Type: image/png\r\n\r\n" +
                std::string("\x89PNG\0\r\n", 7) + "\r\n--" + boundary + "--\r\n");
  EXPECT_NE(encode_multipart({}).content_type, body.content_type);  // a fresh boundary each time
}

TEST(EncodingTest, MediaTypes) {
  for (const char* good : {"image/png", "image/jpeg", "text/plain; charset=utf-8"}) {
    EXPECT_TRUE(is_media_type(good)) << good;
  }
  for (const char* bad : {"png", "/png", "image/", "", "im age/png"})
    EXPECT_FALSE(is_media_type(bad)) << bad;
}

}  // namespace
}  // namespace movarin
