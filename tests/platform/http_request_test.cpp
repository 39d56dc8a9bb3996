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
  // One session is reused for every case, created with the agent's user agent text.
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
    // Every request fails. Refused ones must give exactly the expected text, and passing ones must
    // fail for some reason other than a builder error.
    auto response = http->send({"GET", c.url, c.headers, ""});
    ASSERT_FALSE(response) << c.url;
    const std::string text = response.error().chain_text();
    if (c.expected.empty()) {
      EXPECT_EQ(text.find("builder error"), std::string::npos) << c.url << ": " << text;
    } else {
      EXPECT_EQ(text, c.expected) << c.url;
    }
    // No error text may contain the header value, so a refused Authorization value is never
    // echoed.
    EXPECT_EQ(text.find("token"), std::string::npos) << text;
  }
}

TEST(HttpRequestCheckTest, ATokenWithALineBreakFailsTheRequestItAuthorises) {
  const std::string token = "bad\ntoken";
  // A token with a line break still builds a client. Only the request it authorises fails, and the
  // identity error is prefixed to the builder error.
  auto client = build_api_client("http://127.0.0.1:1", &token);
  ASSERT_TRUE(client);
  auto me = fetch_identity(*client);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().chain_text(),
            "Unable to query agent identity.: builder error: invalid value for header "
            "Authorization");
}

TEST(RedirectRulesTest, ReferencesResolveAgainstTheRequestUrl) {
  // The base carries a query and a fragment to show that neither survives into a resolved path
  // reference.
  const std::string base = "http://h:1/api/v1/agent/me?x=1#f";
  // Dot segments are removed, surplus ".." stops at the root, a query-only reference keeps the
  // base path, a "//" reference keeps only the scheme, and fragments are dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"/landing", "http://h:1/landing"},
      {"other", "http://h:1/api/v1/agent/other"},
      {"../up?q=2", "http://h:1/api/v1/up?q=2"},
      {"../../../../top", "http://h:1/top"},
      {"?y=2", "http://h:1/api/v1/agent/me?y=2"},
      {"//elsewhere:2/p", "http://elsewhere:2/p"},
      {"https://secure/a/./b/../c#frag", "https://secure/a/c"},
  };
  for (const auto& [reference, expected] : cases) {
    EXPECT_EQ(resolve_url(base, reference), expected) << reference;
  }
}

TEST(RedirectRulesTest, APostIsRepeatedOnlyFor307And308) {
  const HttpRequest post{
      "POST",
      "http://h:1/api/v1/agent/heartbeat",
      {{"Authorization", "Bearer t", true}, {"Content-Type", "application/json"}},
      "{}"};
  // 301 to 303 turn the POST into a GET without its body and with one header fewer. 307 and 308
  // repeat it unchanged. Both headers carry a location, lowercase here and "Location" below, so
  // the name is matched without regard to case.
  for (int status : {301, 302, 303, 307, 308}) {
    HttpResponse response;
    response.status = status;
    response.headers = {{"location", "/next"}};
    auto next = redirected_request(post, response, 0);
    ASSERT_TRUE(next && *next) << status;
    const bool repeated = status >= 307;
    EXPECT_EQ((*next)->method, repeated ? "POST" : "GET") << status;
    EXPECT_EQ((*next)->body, repeated ? "{}" : "") << status;
    EXPECT_EQ((*next)->headers.size(), repeated ? 2u : 1u) << status;
    EXPECT_EQ((*next)->url, "http://h:1/next");
  }
  HttpResponse away;
  away.status = 307;
  away.headers = {{"Location", "http://other:1/next"}};
  // On a 307 to another host, Authorization is dropped and Content-Type kept.
  auto elsewhere = redirected_request(post, away, 0);
  ASSERT_TRUE(elsewhere && *elsewhere);
  ASSERT_EQ((*elsewhere)->headers.size(), 1u);  // the token stays with its origin
  EXPECT_EQ((*elsewhere)->headers[0].name, "Content-Type");

  // At kMaxRedirects the outer result is set but holds a failure. An empty outer result, as below,
  // means the response is no redirect at all.
  auto limit = redirected_request(post, away, kMaxRedirects);
  ASSERT_TRUE(limit && !*limit);
  EXPECT_EQ(limit->error().outer_message(), "Maximum (10) redirects followed");
  for (const auto& [status, location] : std::vector<std::pair<int, std::string>>{
           {302, ""}, {304, "/next"}, {300, "/next"}, {200, "/next"}}) {
    HttpResponse other;
    other.status = status;
    if (!location.empty()) other.headers = {{"Location", location}};
    EXPECT_FALSE(redirected_request(post, other, 0)) << status;
  }
}

TEST(TransferLimitsTest, ADeadlineCountsFromTheStartAndGrowsWithWhatHasMoved) {
  // A fixed start keeps every deadline independent of the real clock.
  const auto start = TransferLimits::Clock::time_point{} + std::chrono::hours(1);
  HttpRequest request{.method = "GET", .url = "http://h/", .deadline = std::chrono::seconds(60)};
  // 50 MiB at 256 KiB a second is 200 seconds, so the 60-second deadline moves to 260.
  constexpr std::uint64_t k50MiB = 50u << 20;  // 200 seconds more at 256 KiB a second
  struct Moment {
    std::uint64_t moved;
    int at_second;
    std::optional<std::string> failure;
  };
  // The check fails once the whole deadline has passed: 59 s passes and 60 s fails. 200 KiB earns
  // under one second, so nothing is added. 1 MiB earns 4 s, moving the deadline to 64. The failure
  // text names the extended deadline.
  const Moment moments[] = {
      {0, 59, std::nullopt},
      {0, 60, "Timed out: no complete response within 60 seconds"},
      // A trickle earns less than a second.
      {200u << 10, 60, "Timed out: no complete response within 60 seconds"},
      {1u << 20, 63, std::nullopt},
      {1u << 20, 64, "Timed out: no complete response within 64 seconds"},
      {k50MiB, 259, std::nullopt},
      {k50MiB, 260, "Timed out: no complete response within 260 seconds"},
  };
  for (const Moment& c : moments) {
    TransferLimits limits(request, start);
    auto within = limits.check(c.moved, start + std::chrono::seconds(c.at_second));
    EXPECT_EQ(within ? std::nullopt : std::optional(within.error().outer_message()), c.failure)
        << c.moved << " bytes at " << c.at_second << " s";
  }
  TransferLimits limits(request, start);
  // next_check gives the time the deadline falls at for the bytes moved so far.
  EXPECT_EQ(limits.next_check(0, start), start + std::chrono::seconds(60));
  EXPECT_EQ(limits.next_check(k50MiB, start), start + std::chrono::seconds(260));
}

TEST(TransferLimitsTest, TheFloorIsTheAverageOverTheLastWindow) {
  const auto start = TransferLimits::Clock::time_point{} + std::chrono::hours(1);
  HttpRequest request{.method = "GET", .url = "http://h/"};  // 1024 bytes a second over 30 s
  TransferLimits limits(request, start);
  std::uint64_t moved = 0;
  // Fast at first, then a trickle: the trickle ends the transfer once the window holds
  // nothing faster.
  int failed_at = -1;
  // 100,000 bytes a second for 20 s, then 2 bytes a second. The check first fails after 30 s and
  // by second 52, once the fast seconds have left the 30-second window.
  for (int second = 1; second <= 120 && failed_at < 0; ++second) {
    moved += second <= 20 ? 100'000 : 2;
    if (!limits.check(moved, start + std::chrono::seconds(second))) failed_at = second;
  }
  EXPECT_GT(failed_at, 30);
  EXPECT_LE(failed_at, 52);
  TransferLimits steady(request, start);
  // A steady 1100 bytes a second stays above the 1024 floor for all 120 seconds.
  for (int second = 1; second <= 120; ++second) {
    ASSERT_TRUE(steady.check(static_cast<std::uint64_t>(second) * 1100,
                             start + std::chrono::seconds(second)))
        << second;
  }
  TransferLimits idle(request, start);
  // Nothing moved over the first full window is enough to fail on the floor, with the rate and
  // window length in the text.
  auto passed = idle.check(0, start + std::chrono::seconds(30));
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().outer_message(),
            "Timed out: less than 1024 bytes per second over the last 30 seconds");
}

}  // namespace
}  // namespace movarin::platform
