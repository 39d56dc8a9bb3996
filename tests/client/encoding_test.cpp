/*
 * Tests the client's text encoders: form encoding for query values, path-segment encoding of ids,
 * multipart bodies and the media-type check. Two helpers set a value's buffer size and swap a
 * body's random boundary for a fixed word. Together they let bodies built by copying and bodies
 * built in place be compared byte for byte.
 */
#include "client/encoding.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace movarin {
namespace {

TEST(EncodingTest, FormEncoding) {
  // A space becomes "+", "-_.*" and letters and digits stay as they are, "~" is encoded, and each
  // UTF-8 byte of "é" becomes its own upper-case escape.
  const std::pair<std::string, std::string> cases[] = {
      {"0.1.0", "0.1.0"},           {"1.2.0+5", "1.2.0%2B5"}, {"a b", "a+b"}, {"-_.*", "-_.*"},
      {"~/?&=", "%7E%2F%3F%26%3D"}, {"é", "%C3%A9"},          {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_encode(text), encoded) << text;
  EXPECT_EQ(form_encode_query({{"status", "PENDING"}, {"limit", "10"}}), "status=PENDING&limit=10");
}

TEST(EncodingTest, IdsStayOnePathSegment) {
  // Unlike form encoding, "~" is kept and a space is %20; "." and ".." are encoded whole so an id
  // can never act as a dot segment.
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
  // Each part is "--" and the boundary, CR LF, its headers, a blank line, the value and CR LF. The
  // body ends with "--", the boundary, "--" and CR LF, and binary values go in verbatim.
  EXPECT_EQ(body.bytes,
            "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\nwhy?\r\n" + "--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"screenshot\"; filename=\"a.png\"\r\n"
                "Content-Type: image/png\r\n\r\n" +
                std::string("\x89PNG\0\r\n", 7) + "\r\n--" + boundary + "--\r\n");
  EXPECT_NE(encode_multipart({}).content_type, body.content_type);  // a fresh boundary each time
}

// The value as given, in a buffer of exactly `capacity` bytes.
std::string with_capacity(const std::string& value, std::size_t capacity) {
  std::string out;
  out.reserve(capacity);
  out += value;
  return out;
}

// The body's bytes with its random boundary replaced by a fixed one.
std::string under_fixed_boundary(const MultipartBody& body) {
  // The boundary is everything after the content type's only '='; replacing it lets two bodies
  // with different random boundaries compare equal.
  const std::string boundary = body.content_type.substr(body.content_type.find('=') + 1);
  std::string out = body.bytes;
  for (std::size_t at = 0; (at = out.find(boundary, at)) != std::string::npos;) {
    out.replace(at, boundary.size(), "BOUNDARY");
  }
  return out;
}

// A body built in place, in the largest value's own buffer, has the bytes of one built by
// copying, wherever that value comes in the form; a buffer one byte short is copied.
TEST(EncodingTest, ABodyBuiltInTheLargestValuesBufferHasTheCopiedBytes) {
  std::string image(50'000, '\0');
  // A varying byte pattern, so a shifted or lost byte changes the result.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 300);
  const FormPart file{"screenshot", image, "a.png", "image/png"};
  const FormPart prompt{"prompt", "why?", std::nullopt, std::nullopt};
  const FormPart width{"screenshotWidth", "1920", std::nullopt, std::nullopt};
  const std::vector<std::vector<FormPart>> forms = {
      {prompt, file, width}, {file, prompt}, {prompt, width, file}, {file}};
  for (const auto& form : forms) {
    const MultipartBody copied = encode_multipart(form);  // the copies have no room to spare
    const std::size_t size = copied.bytes.size();
    // Index of the screenshot, the form's largest value, whose buffer the body may reuse.
    const auto kept = std::find_if(form.begin(), form.end(),
                                   [](const FormPart& part) { return part.name == "screenshot"; }) -
                      form.begin();
    // Exactly the body's size, room to spare, and one byte short, which must fall back to copying.
    for (const std::size_t room : {size, size + 100, size - 1}) {
      std::vector<FormPart> parts = form;
      parts[kept].value = with_capacity(image, room);
      const char* buffer = parts[kept].value.data();
      const MultipartBody body = encode_multipart(std::move(parts));
      EXPECT_EQ(under_fixed_boundary(body), under_fixed_boundary(copied)) << kept << ", " << room;
      EXPECT_EQ(body.bytes.data() == buffer, room >= size) << kept << ", " << room;
    }
  }
}

// A media type needs a non-empty type and subtype without spaces; parameters after ';' are
// allowed.
TEST(EncodingTest, MediaTypes) {
  for (const char* good : {"image/png", "image/jpeg", "text/plain; charset=utf-8"}) {
    EXPECT_TRUE(is_media_type(good)) << good;
  }
  for (const char* bad : {"png", "/png", "image/", "", "im age/png"})
    EXPECT_FALSE(is_media_type(bad)) << bad;
}

}  // namespace
}  // namespace movarin
