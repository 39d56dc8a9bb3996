// What the development server records of its traffic, its injected faults and its shutdown.
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <utility>
#include <vector>

#include "client.h"
#include "devserver.h"
#include "support/wait.h"

namespace movarin::devserver::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using movarin::testing::kHang;

// A bare TCP connection, for requests whose every byte the test chooses.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() { ::close(fd_); }

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // What arrives until the connection has been silent for `quiet`, and whether the server
  // closed it meanwhile.
  std::pair<std::string, bool> read_until_quiet(std::chrono::milliseconds quiet) {
    timeval limit{.tv_sec = quiet.count() / 1000, .tv_usec = quiet.count() % 1000 * 1000};
    EXPECT_EQ(::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) out.append(buffer, n);
    return {out, n == 0};
  }
  std::string read_to_end() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, n);
    return out;
  }
  // What one read brings; empty once the server has closed the connection.
  std::string read_some() {
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
  }

 private:
  int fd_;
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(TrafficTest, RecordsEachRequestExactlyAsSent) {
  DevServer server;
  httplib::Client client(server.url());
  const std::string token = register_device(client);
  server.clear_requests();

  const std::string body =
      "{\"version\":\"0.1.0\",\"platform\":\"windows\",\"hostname\":\"D\xc3\x89SK\","
      "\"osBuild\":null,\"health\":\"ok\",\"metadata\":{\"b\":1,\"a\":\"\\u00e9\"}}";
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Host", "127.0.0.1"},
      {"X-Zeta", "first in line"},
      {"authorization", "Bearer " + token},
      {"Content-Type", "application/json"},
      {"X-Alpha", "padded"},
      {"Content-Length", std::to_string(body.size())},
  };
  std::string first = "POST /api/v1/agent/heartbeat?x=%2B1&y=a+b HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) {
    first += name + (name == "X-Alpha" ? ":   " + value + " \t" : ": " + value) + "\r\n";
  }
  first += "\r\n" + body;
  const std::string second =
      "GET /api/v1/agent/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
      "\r\nConnection: close\r\n\r\n";

  RawConnection connection(server.port());
  connection.send(first + second);  // both on one connection, back to back
  EXPECT_EQ(count(connection.read_to_end(), "HTTP/1.1 200 OK\r\n"), 2u);

  const std::vector<RecordedRequest> recorded = server.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].path, "/api/v1/agent/heartbeat");
  EXPECT_EQ(recorded[0].query, "x=%2B1&y=a+b");
  EXPECT_EQ(recorded[0].headers, headers);
  EXPECT_EQ(recorded[0].body, body);
  EXPECT_EQ(recorded[0].header("AUTHORIZATION"), "Bearer " + token);
  EXPECT_FALSE(recorded[0].has_header("Connection"));
  EXPECT_EQ(recorded[1].method, "GET");
  EXPECT_EQ(recorded[1].path, "/api/v1/agent/me");
  EXPECT_EQ(recorded[1].query, "");
  EXPECT_EQ(recorded[1].header("connection"), "close");
  EXPECT_EQ(recorded[1].body, "");
  EXPECT_EQ(server.devices()[0].last_heartbeat, json::parse(body));
}

TEST(TrafficTest, CannedAnswerReplacesTheNextMatchingRequests) {
  DevServer server;
  httplib::Client client(server.url());
  const std::string token = register_device(client);
  server.inject_fault({.path = "/api/v1/agent/",
                       .prefix = true,
                       .times = 2,
                       .status = 503,
                       .body = "busy",
                       .content_type = "text/plain"});
  server.inject_fault({.path = "/api/v1/agent/me", .method = "POST", .status = 500});

  for (int i = 0; i < 2; ++i) {
    const httplib::Result canned = client.Get("/api/v1/agent/me", bearer(token));
    ASSERT_TRUE(canned);
    EXPECT_EQ(canned->status, 503);
    EXPECT_EQ(canned->body, "busy");
    EXPECT_EQ(canned->get_header_value("Content-Type"), "text/plain");
  }
  reply_json(client.Get("/api/v1/agent/me", bearer(token)), 200);
  EXPECT_EQ(server.requests().size(), 4u);
}

// A body made of a repeated pattern is that pattern to its last byte, across the pieces it
// goes out in, whatever its length; an endless one goes on for as long as the client reads.
TEST(TrafficTest, APatternBodyRepeatsItsPatternExactly) {
  DevServer server;
  const std::string pattern = R"({"ok":true,)";
  const auto repeated = [&](std::size_t size) {
    std::string out;
    while (out.size() < size) out += pattern;
    out.resize(size);
    return out;
  };
  for (const std::uint64_t size : {std::uint64_t{5}, std::uint64_t{65536}, std::uint64_t{200003}}) {
    SCOPED_TRACE(size);
    server.inject_fault({.path = "/pattern", .status = 200, .body = pattern, .body_size = size});
    RawConnection connection(server.port());
    connection.send("GET /pattern HTTP/1.1\r\n\r\n");
    const std::string answer = connection.read_to_end();
    const std::size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
    EXPECT_EQ(answer.substr(body + 4), repeated(size));
  }
  server.inject_fault({.path = "/endless", .status = 200, .body = pattern, .endless = true});
  RawConnection endless(server.port());
  endless.send("GET /endless HTTP/1.1\r\n\r\n");
  std::string answer;
  while (answer.size() < 300000) {
    const std::string more = endless.read_some();
    ASSERT_FALSE(more.empty()) << "the endless body ended after " << answer.size() << " bytes";
    answer += more;
  }
  const std::size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
  EXPECT_EQ(answer.substr(body + 4), repeated(answer.size() - body - 4));
}

TEST(TrafficTest, DelayedAnswerArrivesAfterTheDelay) {
  DevServer server;
  httplib::Client client(server.url());
  const std::string token = register_device(client);
  server.inject_fault({.path = "/api/v1/agent/me", .delay = 300ms});

  const auto start = Clock::now();
  reply_json(client.Get("/api/v1/agent/me", bearer(token)), 200);
  EXPECT_GE(Clock::now() - start, 300ms);
}

// A request held far beyond any test's patience is answered once released; the others go
// on meanwhile, and a request that arrives after the release is held again.
TEST(TrafficTest, AHeldAnswerArrivesAtTheRelease) {
  DevServer server;
  httplib::Client client(server.url());
  const std::string token = register_device(client);
  server.inject_fault({.path = "/api/v1/agent/me", .times = 2, .delay = 2 * kHang});
  for (std::size_t held = 1; held <= 2; ++held) {
    std::atomic<bool> answered = false;
    httplib::Result reply{nullptr, httplib::Error::Unknown};
    std::thread waiting([&] {
      httplib::Client own(server.url());
      reply = own.Get("/api/v1/agent/me", bearer(token));
      answered = true;
    });
    ASSERT_TRUE(server.wait_for_requests("/api/v1/agent/me", held, kHang));
    reply_json(client.Post("/api/v1/agent/heartbeat", bearer(token), "{}", "application/json"),
               200);
    EXPECT_FALSE(answered) << "answered before its release";
    server.release_held_requests();
    waiting.join();
    reply_json(reply, 200);
  }
}

TEST(TrafficTest, DroppedConnectionGetsNoAnswer) {
  DevServer server;
  httplib::Client client(server.url());
  const std::string token = register_device(client);
  server.inject_fault({.path = "/api/v1/agent/heartbeat", .drop = true});

  const httplib::Result dropped =
      client.Post("/api/v1/agent/heartbeat", bearer(token), "{}", "application/json");
  EXPECT_FALSE(dropped);
  reply_json(client.Post("/api/v1/agent/heartbeat", bearer(token), "{}", "application/json"), 200);
  EXPECT_TRUE(server.wait_for_requests("/api/v1/agent/heartbeat", 2, 0ms));
}

TEST(TrafficTest, IdleConnectionsCloseAfterTheIdleTimeUnlessKeptOpen) {
  const std::string me = "GET /api/v1/agent/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const auto& [idle, kept_open] : {std::pair{1s, false}, std::pair{0s, true}}) {
    DevServer server({.idle_timeout = idle});
    RawConnection connection(server.port());
    connection.send(me);
    // An open connection is seen to stay open for three seconds; a closing one is waited
    // for as long as it takes.
    const auto [answer, closed] = connection.read_until_quiet(kept_open ? 3s : kHang);
    EXPECT_EQ(count(answer, "HTTP/1.1 "), 1u);
    EXPECT_EQ(closed, !kept_open) << "idle timeout " << idle.count() << " s";
    if (!kept_open) continue;
    connection.send(me.substr(0, me.size() - 2) + "Connection: close\r\n\r\n");
    EXPECT_EQ(count(connection.read_to_end(), "HTTP/1.1 "), 1u);
    const std::vector<RecordedRequest> recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].connection, recorded[1].connection);
  }
}

TEST(TrafficTest, ShutdownCutsDelaysAndIdleConnectionsShort) {
  auto server = std::make_unique<DevServer>();
  httplib::Client client(server->url());
  const std::string token = register_device(client);
  server->inject_fault({.path = "/api/v1/agent/me", .delay = 2 * kHang});
  RawConnection idle(server->port());

  httplib::Result delayed{nullptr, httplib::Error::Unknown};
  std::thread waiting([&] { delayed = client.Get("/api/v1/agent/me", bearer(token)); });
  ASSERT_TRUE(server->wait_for_requests("/api/v1/agent/me", 1, kHang));
  // Not cut short, the delay would outlast the bound of a hang.
  const auto start = Clock::now();
  server.reset();
  EXPECT_LT(Clock::now() - start, kHang);
  waiting.join();
  EXPECT_FALSE(delayed);
}

}  // namespace
}  // namespace movarin::devserver::testing
