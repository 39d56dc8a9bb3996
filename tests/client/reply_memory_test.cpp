// A reply that never ends holds no more memory than its limit: a kept body takes room up to
// the limit once, a body handed on is never held at all.
#include <httplib.h>

#include <gtest/gtest.h>
#include <thread>

#include "platform/http.h"
#include "support/allocation_probe.h"

namespace movarin::testing {
namespace {

constexpr std::size_t kWatched = 1024 * 1024;

// Answers every GET with a 200 whose chunked body goes on until the client leaves.
class EndlessServer {
 public:
  EndlessServer() {
    server_.Get(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/json",
                                            [](size_t, httplib::DataSink& sink) {
                                              static const std::string piece(64 * 1024, 'x');
                                              return sink.write(piece.data(), piece.size());
                                            });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~EndlessServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/endless"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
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

}  // namespace
}  // namespace movarin::testing
