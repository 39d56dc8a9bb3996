// Both transports (libcurl natively, WinHTTP under Wine) against the development server: one
// behaviour on redirects, time limits, cut error bodies and broken replies, seen through a
// probe that sends one request and through the agent's own commands.
#include <map>
#include <regex>
#include <set>

#include "e2e/agent_fixture.h"
#include "support/process.h"
#include "support/wait.h"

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

// A request that only reads goes out once more when the server read it on a kept connection
// and closed it unanswered, directly or after a redirect: an installer download is not lost
// to a server's idle close. The second one goes out on a fresh connection.
TEST_F(Transport, AReadLostOnAKeptConnectionGoesOutOnceMore) {
  // Wine's WinHTTP keeps no connection after a redirect: the request it leads to goes out on
  // a new one, which is never repeated.
  for (const bool redirected : {false, true}) {
    if (redirected && target().windows()) continue;
    SCOPED_TRACE(redirected ? "after a redirect" : "directly");
    server_.clear_requests();
    server_.inject_fault({.path = "/lost", .method = "GET", .drop = true});
    server_.inject_fault({.path = "/lost", .method = "GET", .status = 200, .body = "{}"});
    if (redirected) {
      server_.inject_fault({.path = "/moved", .status = 302, .headers = {{"Location", "/lost"}}});
    }
    auto report = probe({"GET", url(redirected ? "/moved" : "/lost"), "--warm", url("/warm")});
    EXPECT_EQ(report["status"], "200");
    EXPECT_EQ(report["body"], "{}");
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.path);
    std::vector<std::string> expected = {"/warm", "/lost", "/lost"};
    if (redirected) expected.insert(expected.begin() + 1, "/moved");
    ASSERT_EQ(paths, expected);
    const auto requests = server_.requests();
    EXPECT_EQ(requests[requests.size() - 2].connection, requests[0].connection);
    EXPECT_NE(requests.back().connection, requests[0].connection);
  }
  // A read lost twice is not sent a third time, nor one lost on a connection of its own.
  server_.clear_requests();
  server_.inject_fault({.path = "/lost", .method = "GET", .times = 2, .drop = true});
  auto report = probe({"GET", url("/lost"), "--warm", url("/warm")});
  EXPECT_NE(report["error"], "");
  EXPECT_EQ(server_.requests().size(), 3u);
  server_.clear_requests();
  server_.clear_faults();
  server_.inject_fault({.path = "/lost", .method = "GET", .drop = true});
  report = probe({"GET", url("/lost")});
  EXPECT_NE(report["error"], "");
  EXPECT_EQ(server_.requests().size(), 1u);
}

// Servers close kept connections that sit idle, over TLS with a close_notify that comes long
// before the next tick: each later heartbeat and pass goes out on a fresh connection instead
// of failing on the one the server gave up.
TEST_F(Transport, AContinuousRunOutlastsTheServersIdleClose) {
  DevServer tls({.tls = true, .idle_timeout = std::chrono::seconds(3)});
  devserver::RuntimeSettings runtime = tls.runtime();
  runtime.heartbeat_interval_seconds = 5;
  runtime.analysis_poll_interval_seconds = 5;
  tls.set_runtime(runtime);
  TrustedRoot trusted(target(), temp_.path(), tls.certificate_pem());
  ProcessOptions options = trusted.options(agent_options());
  // By name: Wine matches the host only with the certificate's DNS names.
  ProcessResult enrolled = target().run(
      "movarin-agent",
      {"register", "--server-url", "https://localhost:" + std::to_string(tls.port()),
       "--activation-code", std::string(devserver::kDefaultActivationCode), "--name", "n"},
      options);
  ASSERT_EQ(enrolled.exit_code, 0) << enrolled.err;

  options.output_file = temp_.path() / "run.log";
  ChildProcess run(target().command("movarin-agent", {"run"}, options), options);
  ASSERT_TRUE(tls.wait_for_requests("/api/v1/agent/heartbeat", 4, kHang));
  ASSERT_TRUE(tls.wait_for_requests("/api/v1/agent/commands", 4, kHang));
  ASSERT_TRUE(tls.queue_command({.kind = "RESTART_AGENT"}));
  EXPECT_EQ(run.wait(), 0);
  const std::string log = read_text(temp_.path() / "run.log");
  EXPECT_EQ(log.find("heartbeat failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("command polling failed"), std::string::npos) << log;
  // The server did close each connection between the ticks.
  std::set<std::uint64_t> connections;
  std::size_t heartbeats = 0;
  for (const auto& request : tls.requests()) {
    if (request.path != "/api/v1/agent/heartbeat") continue;
    ++heartbeats;
    connections.insert(request.connection);
  }
  EXPECT_EQ(connections.size(), heartbeats);
}

// TLS 1.2 or later on both targets: a server that offers TLS 1.0 alone is refused, although
// its certificate is trusted.
TEST_F(Transport, AServerOfferingOnlyTls10IsRefused) {
  DevServer outdated({.tls = true, .tls_1_0_only = true});
  TrustedRoot trusted(target(), temp_.path(), outdated.certificate_pem());
  ProcessResult result = target().run(
      "movarin-agent",
      {"register", "--server-url", "https://localhost:" + std::to_string(outdated.port()),
       "--activation-code", std::string(devserver::kDefaultActivationCode), "--name", "n"},
      trusted.options(agent_options()));
  EXPECT_EQ(result.exit_code, 1);
  // Wine reports every failed handshake with one code; its TLS library says first, on the
  // same stream, that this one failed for the protocol version.
  std::string report = result.err;
  if (target().windows()) {
    const std::string why =
        "GnuTLS error: A packet with illegal or unsupported version was received.\n";
    EXPECT_TRUE(report.starts_with(why)) << report;
    if (report.starts_with(why)) report.erase(0, why.size());
  }
  // OpenSSL names itself with its version.
  const std::string refusal =
      target().windows()
          ? R"(An error occurred in the secure channel support \(os error 12157\))"
          : R"(OpenSSL/[0-9.]+: error:0A00042E:SSL routines::tlsv1 alert protocol version )"
            R"(\(curl error 35\))";
  EXPECT_TRUE(std::regex_match(
      report,
      std::regex(R"(Error: Unable to call device registration endpoint\.\n\nCaused by:\n    )" +
                 refusal + "\n")))
      << result.err;
  EXPECT_TRUE(outdated.devices().empty());
}

// A response head is read up to its bound, however the server draws it out.
TEST_F(Transport, AHeadWithoutEndFailsAtItsBound) {
  if (target().windows()) {
    GTEST_SKIP() << "Wine's WinHTTP ignores the bound on the response head that Windows keeps";
  }
  struct Case {
    std::string kind;
    std::string head;     // what comes first
    std::string pattern;  // what follows it without end
  };
  const std::vector<Case> cases = {
      {"one endless line", "HTTP/1.1 200 OK\r\nX-Long: ", "x"},
      {"endless fields", "HTTP/1.1 200 OK\r\n", "X-Field: value\r\n"},
      {"endless status line", "HTTP/1.1 200 ", "O"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    server_.inject_fault({.path = "/head", .body = c.pattern, .endless = true, .raw = c.head});
    auto report = probe({"GET", url("/head")});
    EXPECT_EQ(report["error"], "response head exceeds the limit of 262144 bytes");
  }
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
