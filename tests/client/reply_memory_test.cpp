// A reply that never ends holds no more memory than its limit: a kept body takes room up to
// the limit once, a body handed on is never held at all. A reply that arrives costs its body:
// decoding builds only what its type declares.
#include <gtest/gtest.h>

#include "client/identity.h"
#include "platform/http.h"
#include "support/allocation_probe.h"
#include "support/loopback_server.h"
#include "support/small_values.h"

namespace movarin::testing {
namespace {

constexpr std::size_t kWatched = 1024 * 1024;

// Answers every GET with a 200 whose chunked body goes on until the client leaves.
class EndlessServer {
 public:
  EndlessServer() {
    server_->Get(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/json",
                                            [](size_t, httplib::DataSink& sink) {
                                              static const std::string piece(64 * 1024, 'x');
                                              return sink.write(piece.data(), piece.size());
                                            });
    });
  }
  std::string url() const { return server_.url("/endless"); }

 private:
  LoopbackServer server_;
};

TEST(ReplyMemoryTest, AKeptBodyTakesRoomUpToItsLimitOnce) {
  EndlessServer server;
  auto http = platform::create_http_session("movarin-agent/0.1.0");
  ASSERT_TRUE(http);
  platform::HttpRequest request{.method = "GET", .url = server.url()};
  request.body_limit = 16u << 20;
  AllocationProbe probe(kWatched);
  auto response = (*http)->send(std::move(request));
  ASSERT_TRUE(response) << response.error().chain_text();
  ASSERT_TRUE(response->body_error);
  EXPECT_EQ(response->body_error->chain_text(), "body exceeds the limit of 16777216 bytes");
  // The last step of doubling below a megabyte, then the limit itself.
  ASSERT_LE(probe.count(), 2u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < probe.count(); ++i) total += probe[i].size;
  EXPECT_LE(total, (16u << 20) + 2 * kWatched);
  EXPECT_EQ(probe[probe.count() - 1].size, (16u << 20) + 1);  // with the string's terminator
}

TEST(ReplyMemoryTest, ABodyHandedOnIsNeverHeld) {
  EndlessServer server;
  auto http = platform::create_http_session("movarin-agent/0.1.0");
  ASSERT_TRUE(http);
  std::uint64_t handed = 0;
  platform::HttpRequest request{.method = "GET", .url = server.url()};
  request.body_limit = 64u << 20;
  request.on_body = [&](std::string_view bytes) {
    handed += bytes.size();
    return true;
  };
  AllocationProbe probe(kWatched);
  auto response = (*http)->send(std::move(request));
  ASSERT_TRUE(response) << response.error().chain_text();
  ASSERT_TRUE(response->body_error);
  EXPECT_EQ(response->body_error->chain_text(), "body exceeds the limit of 67108864 bytes");
  EXPECT_EQ(handed, 64u << 20);
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(probe.count(), 0u);
}

// Answers /api/v1/agent/me with the body it holds.
class IdentityServer {
 public:
  IdentityServer() {
    server_->Get("/api/v1/agent/me", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json");
    });
  }
  std::string url() const { return server_.url(); }

  std::string body;  // set before the first request

 private:
  LoopbackServer server_;
};

// Values the reply's types do not declare, at the top and inside each record, are checked and
// stepped over: decoding a reply of megabytes of them allocates only the declared texts.
TEST(ReplyMemoryTest, UndeclaredValuesOfAReplyAreNeverBuilt) {
  for (const SmallValues& junk : many_small_values(1u << 20)) {
    SCOPED_TRACE(junk.shape);
    IdentityServer server;
    server.body = R"({"ok":true,"junk":)" + junk.json +
                  R"(,"device":{"id":"dev-1","name":"Front desk","status":"ACTIVE","junk":)" +
                  junk.json + R"(},"organization":{"junk":)" + junk.json +
                  R"(,"id":"org-1","name":"Acme","slug":"acme"},"runtime":{)"
                  R"("heartbeatIntervalSeconds":30,"analysisPollIntervalSeconds":10,)"
                  R"("deviceOfflineAfterMinutes":5,"maxScreenshotBytes":5242880,)"
                  R"("supportedScreenshotMimeTypes":["image/png"],"junk":)" +
                  junk.json + R"(},"serverTime":"2026-01-01T00:00:00Z","junk":)" + junk.json + "}";
    const std::string token = "token";
    auto client = build_api_client(server.url(), &token);
    ASSERT_TRUE(client);
    auto response = client->send({.method = "GET", .path = "/agent/me", .context = "query"});
    ASSERT_TRUE(response) << response.error().chain_text();
    ASSERT_EQ(response->body, server.body);

    AllocationProbe probe(kWatched);
    auto me = decode_api_response<MeResponse>(*response);
    const std::size_t allocated = probe.bytes();
    ASSERT_TRUE(me) << me.error().chain_text();
    EXPECT_EQ(me->device.id, "dev-1");
    EXPECT_EQ(me->organization.slug, "acme");
    EXPECT_EQ(me->runtime.supported_screenshot_mime_types, std::vector<std::string>{"image/png"});
    EXPECT_EQ(me->server_time, "2026-01-01T00:00:00Z");
    EXPECT_LT(allocated, 4096u) << "of a body of " << response->body.size() << " bytes";
  }
}

}  // namespace
}  // namespace movarin::testing
