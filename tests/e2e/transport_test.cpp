// Both transports (libcurl natively, WinHTTP under Wine) against the development server: one
// behaviour on redirects, time limits, cut error bodies and broken replies, seen through a
// probe that sends one request and through the agent's own commands.
#include <map>

#include "e2e/agent_fixture.h"

namespace movarin::testing {
namespace {

using devserver::DevServer;
using devserver::Fault;

class Transport : public AgentMachine {
 protected:
  // The probe's report as key and value per line ("status" -> "200").
  std::map<std::string, std::string> probe(const std::vector<std::string>& args) const {
    ProcessResult result = target().run("http_probe", args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::map<std::string, std::string> report;
    std::size_t start = 0;
    while (start < result.out.size()) {
      std::size_t end = result.out.find('\n', start);
      if (end == std::string::npos) end = result.out.size();
      std::string line = result.out.substr(start, end - start);
      if (line.ends_with('\r')) line.pop_back();  // the Windows build writes text lines
      const std::size_t space = line.find(' ');
      report[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
      start = end + 1;
    }
    return report;
  }

  std::string url(std::string_view path) const { return server_.url() + std::string(path); }

  DevServer server_;
};

TEST_F(Transport, RedirectsOfAPostFollowTheCommonRules) {
  struct Case {
    int status;
    std::string method;  // of the request that follows
    bool keeps_body;
  };
  const std::vector<Case> cases = {{301, "GET", false},
                                   {302, "GET", false},
                                   {303, "GET", false},
                                   {307, "POST", true},
                                   {308, "POST", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_.clear_requests();
    const std::string from = "/moved/" + std::to_string(c.status);
    server_.inject_fault({.path = from,
                          .status = c.status,
                          .headers = {{"Location", "/landing?from=" + std::to_string(c.status)}}});
    auto report = probe({"POST", url(from), "--body", R"({"beat":1})", "--header",
                         "Content-Type:application/json", "--header", "Authorization:Bearer t"});
    EXPECT_EQ(report["status"], "404");  // the landing path is unknown to the server
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& landing = requests[1];
    EXPECT_EQ(landing.path, "/landing");
    EXPECT_EQ(landing.method, c.method);
    EXPECT_EQ(landing.body, c.keeps_body ? R"({"beat":1})" : "");
    EXPECT_EQ(landing.has_header("Content-Type"), c.keeps_body);
    EXPECT_EQ(landing.header("Authorization"), "Bearer t");  // same origin
  }
}

TEST_F(Transport, ARedirectWithoutLocationIsTheServersAnswer) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  server_.inject_fault({.path = "/api/v1/agent/me", .status = 302, .body = "elsewhere"});
  ProcessResult result = agent({"who-am-i"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: API request failed with status 302 Found: elsewhere\n");
}

TEST_F(Transport, ABrokenChunkedBodyCannotBeRead) {
  // Wine's WinHTTP ends a chunked body silently where its framing breaks (a bad size reads as
  // the last chunk, a connection closed inside a chunk as the end), and says nothing that
  // would tell it from a whole body.
  if (target().windows()) GTEST_SKIP() << "Wine's WinHTTP does not report broken chunking";
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  for (const std::string body : {"zz\r\n{}\r\n0\r\n\r\n", "10\r\n{\"ok\":"}) {
    SCOPED_TRACE(body);
    server_.inject_fault(
        {.path = "/api/v1/agent/me",
         .raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                "chunked\r\nConnection: close\r\n\r\n" +
                body});
    ProcessResult result = agent({"who-am-i"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with("Error: Unable to read HTTP response body.\n\nCaused by:\n"))
        << result.err;
  }
}

TEST_F(Transport, AHugeErrorBodyIsCutAndCounted) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  for (const std::uint64_t size : {50ull << 20, 200ull << 20}) {
    server_.inject_fault({.path = "/api/v1/agent/me", .status = 500, .body_size = size});
    ProcessResult result = agent({"who-am-i"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: API request failed with status 500 Internal Server Error: " +
                              std::string(65536, 'x') + "… (" + std::to_string(size - 65536) +
                              " more bytes)\n");
  }
}

// A success reply is read up to the API's limit and no further, whatever the endpoint: one
// that never ends stops at the limit, one announced longer is not read at all.
TEST_F(Transport, AReplyPastTheLimitCannotBeRead) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  const auto image = temp_.path() / "shot.png";
  write_text(image, "png bytes");
  const std::vector<std::string> submit = {"submit-file", "--image", target().native(image),
                                           "--prompt", "Why is the printer offline?"};
  std::vector<std::string> submit_and_wait = submit;
  submit_and_wait.push_back("--wait");
  struct Case {
    std::string kind;
    std::vector<std::string> args;
    Fault fault;  // without its body
  };
  const std::vector<Case> cases = {
      {"JSON GET", {"who-am-i"}, {.path = "/api/v1/agent/me"}},
      {"JSON POST", {"run", "--once"}, {.path = "/api/v1/agent/heartbeat"}},
      {"multipart upload", submit, {.path = "/api/v1/agent/analyses", .method = "POST"}},
      {"analysis poll",
       submit_and_wait,
       {.path = "/api/v1/agent/analyses/", .prefix = true, .method = "GET"}},
  };
  const std::string cannot_read = "Error: Unable to read HTTP response body.\n\nCaused by:\n    ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Fault endless = c.fault;
    endless.status = 200;
    endless.body = R"({"ok":true,)";
    endless.endless = true;
    server_.inject_fault(endless);
    ProcessResult result = agent(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, cannot_read + "body exceeds the limit of 67108864 bytes\n");

    Fault announced = c.fault;
    announced.status = 200;
    announced.body_size = 1ull << 40;
    server_.inject_fault(announced);
    result = agent(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, cannot_read +
                              "body of 1099511627776 bytes announced, over the limit of 67108864 "
                              "bytes\n");
  }
}

// A request that may have reached the server is never sent again by the transport: the server
// read the heartbeat on the connection kept from the identity query and closed it unanswered.
TEST_F(Transport, ARequestLostOnAKeptConnectionIsNotSentAgain) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  server_.clear_requests();
  server_.inject_fault({.path = "/api/v1/agent/heartbeat", .method = "POST", .drop = true});
  ProcessResult result = agent({"run", "--once"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("Error: Unable to send device heartbeat.\n\nCaused by:\n"))
      << result.err;
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u) << requests.back().path;
  EXPECT_EQ(requests[0].path, "/api/v1/agent/me");
  EXPECT_EQ(requests[1].path, "/api/v1/agent/heartbeat");
  // The heartbeat went out on the kept connection: the case the transport must not repeat.
  EXPECT_EQ(requests[1].connection, requests[0].connection);
}

TEST_F(Transport, ADeadlineEndsWhateverTheServerTrickles) {
  // A trickled body ends as an unreadable body, a trickled head as a failed request.
  server_.inject_fault(
      {.path = "/slow-body", .status = 200, .body_size = 1000, .bytes_per_second = 2});
  server_.inject_fault({.path = "/slow-head",
                        .raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
                        .bytes_per_second = 2});
  const std::string expected = "Timed out: no complete response within 1.5 seconds";
  auto body = probe({"GET", url("/slow-body"), "--deadline-ms", "1500"});
  EXPECT_EQ(body["status"], "200");
  EXPECT_EQ(body["body-error"], expected);
  auto head = probe({"GET", url("/slow-head"), "--deadline-ms", "1500"});
  EXPECT_EQ(head["error"], expected);
}

TEST_F(Transport, ADownloadEndsWhenItsRateFallsBelowTheFloor) {
  server_.inject_fault(
      {.path = "/slow-download", .status = 200, .body_size = 100000, .bytes_per_second = 4});
  auto slow = probe({"GET", url("/slow-download"), "--floor", "100", "1500"});
  EXPECT_EQ(slow["body-error"],
            "Timed out: less than 100 bytes per second over the last 1.5 seconds");
  // A transfer that keeps up passes, however long the body.
  server_.inject_fault({.path = "/fast-download", .status = 200, .body_size = 8 << 20});
  auto fast = probe({"GET", url("/fast-download"), "--floor", "100", "1500"});
  EXPECT_EQ(fast["body-error"], "none");
  EXPECT_EQ(fast["body-size"], std::to_string(8 << 20));
}

}  // namespace
}  // namespace movarin::testing
