// What both transports refuse before connecting, with the same texts on both systems. The
// requests go to a port where nothing listens, so a request that passes the checks fails
// only later, when it cannot connect.
#include <gtest/gtest.h>

#include "client/identity.h"
#include "platform/http.h"

namespace movarin::platform {
namespace {

constexpr const char* kUnreachable = "http://127.0.0.1:1/x";

std::unique_ptr<HttpSession> session() {
  return std::move(*create_http_session("movarin-agent/0.1.0"));
}

struct Case {
  std::string url;
  std::vector<HttpHeader> headers;
  std::string expected;  // the whole error text; empty: passes the checks
};

TEST(HttpRequestCheckTest, BothTransportsRefuseTheSameRequests) {
  const std::string relative = "builder error: relative URL without a base";
  const std::string scheme = "builder error: URL scheme is not allowed";
  const std::string empty_host = "builder error: empty host";
  const std::string bad_name = "builder error: invalid header name";
  const std::vector<Case> cases = {
      {"localhost:18080/api/v1/agent/me", {}, scheme},
      {"localhost:18080", {}, scheme},
      {"", {}, relative},
      {"relative/path", {}, relative},
      {"/api/v1/agent/me", {}, relative},
      {"127.0.0.1:18080/api/v1", {}, relative},
      {"ftp://127.0.0.1/x", {}, scheme},
      {"file:///etc/passwd", {}, scheme},
      {"http://", {}, empty_host},
      {"http:///api/v1", {}, empty_host},
      {"https://:443/x", {}, empty_host},
      {"http://user@:80/x", {}, empty_host},
      {"HTTP://127.0.0.1:1/x", {}, ""},
      {"http://[::1]:1/x", {}, ""},
      {kUnreachable,
       {{"Authorization", "Bearer bad\ntoken", true}},
       "builder error: invalid value for header Authorization"},
      {kUnreachable, {{"X-Test", "a\rb"}}, "builder error: invalid value for header X-Test"},
      {kUnreachable,
       {{"X-Test", "a\r\nX-Injected: 1"}},
       "builder error: invalid value for header X-Test"},
      {kUnreachable,
       {{"X-Test", std::string("a\0b", 3)}},
       "builder error: invalid value for header X-Test"},
      {kUnreachable, {{"X-Test", "caf\xc3\xa9"}}, "builder error: invalid value for header X-Test"},
      {kUnreachable, {{"X-Test", "a\x7f"}}, "builder error: invalid value for header X-Test"},
      {kUnreachable, {{"Bad Name", "v"}}, bad_name},
      {kUnreachable, {{"X-A\nX-B", "v"}}, bad_name},
      {kUnreachable, {{"X:Y", "v"}}, bad_name},
      {kUnreachable, {{"", "v"}}, bad_name},
      {kUnreachable, {{"X-Test", "visible ASCII, a space\tand a tab ~!"}, {"X-Empty", ""}}, ""},
  };
  auto http = session();
  for (const Case& c : cases) {
    auto response = http->send({"GET", c.url, c.headers, ""});
    ASSERT_FALSE(response) << c.url;
    const std::string text = response.error().chain_text();
    if (c.expected.empty()) {
      EXPECT_EQ(text.find("builder error"), std::string::npos) << c.url << ": " << text;
    } else {
      EXPECT_EQ(text, c.expected) << c.url;
    }
    EXPECT_EQ(text.find("token"), std::string::npos) << text;
  }
}

TEST(HttpRequestCheckTest, ATokenWithALineBreakFailsTheRequestItAuthorises) {
  auto client = build_api_client("http://127.0.0.1:1", "bad\ntoken");
  ASSERT_TRUE(client);
  auto me = fetch_identity(*client);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().chain_text(),
            "Unable to query agent identity.: builder error: invalid value for header "
            "Authorization");
}

}  // namespace
}  // namespace movarin::platform
