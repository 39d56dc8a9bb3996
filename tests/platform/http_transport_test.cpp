// The Linux transport against a real HTTP server on loopback.
#include <httplib.h>

#include <gtest/gtest.h>
#include <thread>

#include "platform/http.h"
#include "support/loopback_server.h"
#include "support/wait.h"

namespace movarin::platform {
namespace {

using testing::LoopbackServer;

std::unique_ptr<HttpSession> session() {
  return std::move(*create_http_session("movarin-agent/0.1.0"));
}

// Checks that send passes the method, the URL with its escapes, the headers and the body through
// unchanged, and hands back the server's status, body and reply headers.
TEST(HttpTransportTest, SendsExactlyTheGivenRequest) {
  LoopbackServer server;
  httplib::Request seen;
  (*server).Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
    // The copy is taken before the handler returns, and so before the reply reaches send, so every
    // check on seen below reads a filled request.
    seen = request;
    response.status = 201;
    response.set_header("X-Reply", "yes");
    response.set_content("{\"ok\":true}", "application/json");
  });
  // The brace fields are method, URL, headers and body. The query's %2B must reach the server
  // decoded as "+", so the URL is sent as given, not re-escaped. The 3000-byte body is large
  // enough that a client could add an Expect: 100-continue header, which the checks below rule
  // out.
  auto response = session()->send(
      {"POST",
       server.url("/echo?a=1&b=%2B"),
       {{"Authorization", "Bearer secret", true}, {"Content-Type", "application/json"}},
       std::string(3000, 'x')});
  // On failure the whole error chain is printed, so the reason shows in the test log.
  ASSERT_TRUE(response) << response.error().chain_text();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "{\"ok\":true}");
  // An empty body_error means the whole promised body was read.
  EXPECT_FALSE(response->body_error);
  EXPECT_EQ(seen.body, std::string(3000, 'x'));
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer secret");
  // Nothing in the request sets this header; it comes from the agent string the session was
  // created with.
  EXPECT_EQ(seen.get_header_value("User-Agent"), "movarin-agent/0.1.0");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_FALSE(seen.has_header("Expect"));
  EXPECT_EQ(seen.get_param_value("b"), "+");
  bool reply_header = false;
  // Reply headers come back as a list of name and value pairs, so the check is that some pair
  // matches both fields.
  for (const auto& header : response->headers)
    reply_header |= header.name == "X-Reply" && header.value == "yes";
  EXPECT_TRUE(reply_header);
}

// A POST with an empty body must go out with no Content-Type header and no body bytes.
TEST(HttpTransportTest, PostWithoutBodyCarriesNoContentType) {
  LoopbackServer server;
  httplib::Request seen;
  (*server).Post("/rotate", [&](const httplib::Request& request, httplib::Response& response) {
    seen = request;
    response.set_content("{}", "application/json");
  });
  ASSERT_TRUE(session()->send({"POST", server.url("/rotate"), {}, ""}));
  EXPECT_FALSE(seen.has_header("Content-Type"));
  EXPECT_EQ(seen.body, "");
}

TEST(HttpTransportTest, FollowsRedirectsOnlyToHttp) {
  LoopbackServer server;
  (*server).Get("/old", [](const httplib::Request&, httplib::Response& response) {
    // set_redirect gives a relative Location and a 302 status, so following it means resolving
    // "/new" against the request URL.
    response.set_redirect("/new");
  });
  (*server).Get("/new", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("moved", "text/plain");
  });
  (*server).Get("/ftp", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("ftp://127.0.0.1/file");
  });
  (*server).Get(
      "/bare", [](const httplib::Request&, httplib::Response& response) { response.status = 302; });
  // One session serves all three sends, so a refused redirect must leave it able to send again.
  auto http = session();
  auto followed = http->send({"GET", server.url("/old"), {}, ""});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "moved");
  // A redirect to a scheme other than http fails the send instead of returning the 3xx reply.
  EXPECT_FALSE(http->send({"GET", server.url("/ftp"), {}, ""}));
  auto bare = http->send({"GET", server.url("/bare"), {}, ""});
  ASSERT_TRUE(bare);
  // A 302 with no Location has nothing to follow, so it comes back as an ordinary reply.
  EXPECT_EQ(bare->status, 302);
}

TEST(HttpTransportTest, TransportFailuresAreErrors) {
  auto http = session();
  // Nothing listens on loopback port 1, so that connection is refused; the other entries are
  // empty, relative, or not http.
  for (const char* url :
       {"http://127.0.0.1:1/x", "", "relative/path", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    auto response = http->send({"GET", url, {}, ""});
    EXPECT_FALSE(response) << url;
  }
  auto refused = http->send(
      {"GET", "http://127.0.0.1:1/x", {{"Authorization", "Bearer secret-token", true}}, ""});
  ASSERT_FALSE(refused);
  // A failed send's error text must not carry header values such as a bearer token.
  EXPECT_EQ(refused.error().chain_text().find("secret-token"), std::string::npos);
}

TEST(HttpTransportTest, AStopRequestEndsAHungRequestPromptly) {
  LoopbackServer server;
  std::atomic<bool> arrived{false};
  std::atomic<bool> release{false};
  (*server).Get("/hang", [&](const httplib::Request&, httplib::Response& response) {
    arrived = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    response.set_content("late", "text/plain");
  });
  // The stop comes while the server holds the request, which it does until the test is done.
  std::stop_source stop;
  // Waiting for arrived makes the stop land while the request is in flight, not before it is sent.
  std::thread stopper([&] {
    testing::eventually([&] { return arrived.load(); });
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto response = session()->send({"GET", server.url("/hang"), {}, ""}, stop.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  // Setting release lets the handler return, so the server can shut down when it leaves scope.
  release = true;
  ASSERT_FALSE(response);
  EXPECT_LT(took, testing::kHang);
  EXPECT_NE(response.error().outer_message().find("request canceled"), std::string::npos);
}

TEST(HttpTransportTest, ABodyCutShortIsABodyError) {
  LoopbackServer server;
  (*server).Get("/short", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        100, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
          sink.write("{\"ok\":", 6);
          return false;  // abort: the connection closes before the promised 100 bytes
        });
  });
  auto response = session()->send({"GET", server.url("/short"), {}, ""});
  ASSERT_TRUE(response) << response.error().chain_text();
  EXPECT_EQ(response->status, 200);
  // Status and headers did arrive, so send succeeds and reports the short body through body_error,
  // not as a failed result.
  EXPECT_TRUE(response->body_error.has_value());
}

}  // namespace
}  // namespace movarin::platform
