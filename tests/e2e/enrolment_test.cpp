// register, who-am-i and rotate-token against the development server.
#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "e2e/agent_fixture.h"
#include "store/config.h"
#include "support/wait.h"

namespace movarin::testing {
namespace {

using devserver::DevServer;

class Enrolment : public AgentMachine {
 protected:
  DevServer server_;
};

TEST_F(Enrolment, RegisterSendsTheExactRequestAndSavesTheIdentity) {
  ProcessResult result =
      agent({"register", "--server-url", server_.url() + "//", "--activation-code",
             std::string(devserver::kDefaultActivationCode), "--name", " Front Desk "});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "Registered device ' Front Desk ' for organization 'Movarin Development'.\n");
  EXPECT_EQ(result.err, "");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& registration = requests[0];
  EXPECT_EQ(registration.method, "POST");
  EXPECT_EQ(registration.path, "/api/v1/agent/register");
  EXPECT_FALSE(registration.has_header("Authorization"));
  EXPECT_EQ(registration.header("User-Agent"), "movarin-agent/0.1.0");
  EXPECT_EQ(registration.header("Content-Type"), "application/json");
  EXPECT_TRUE(std::regex_match(
      registration.body,
      std::regex(
          R"(\{"activationCode":"DEV-ACTIVATION-CODE","fingerprint":"[0-9a-f]{64}","name":" Front Desk ","platform":"windows","version":"0.1.0"\})")))
      << registration.body;
  EXPECT_EQ(requests[1].path, "/api/v1/agent/me");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + server_.last_token());

  // Saved with the URL as given, the token protected.
  const std::string file = read_text(config_file());
  EXPECT_EQ(file.find(server_.last_token()), std::string::npos);
  auto stored = json::decode<StoredAgentConfig>(file);
  ASSERT_TRUE(stored) << stored.error().chain_text();
  EXPECT_EQ(stored->server_url, server_.url() + "//");
  EXPECT_EQ(stored->device_name, " Front Desk ");
  EXPECT_EQ(stored->organization_slug, "movarin-dev");
}

TEST_F(Enrolment, WhoAmIPrintsTheRefreshedIdentity) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  auto runtime = server_.runtime();
  runtime.heartbeat_interval_seconds = 0;  // a zero from the server is stored as the default
  runtime.analysis_poll_interval_seconds = 7;
  server_.set_runtime(runtime);
  for (const char* command : {"who-am-i", "whoami"}) {
    ProcessResult result = agent({command});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "Device: Front Desk (" + server_.devices().back().id +
                              ")\nOrganization: Movarin Development (movarin-dev)\n"
                              "Runtime: heartbeat=30s, analysis-poll=7s\n");
  }
  EXPECT_NE(read_text(config_file()).find("\"analysisPollIntervalSeconds\": 7,"),
            std::string::npos);
}

// A console command loads no window, GL or image library: neither through the link (the
// executable's NEEDED list) nor while it runs (the maps of a who-am-i waiting on the server).
TEST_F(Enrolment, ConsoleCommandsMapNoWindowLibrary) {
  if (target().windows()) GTEST_SKIP() << "the Linux executable's libraries";
  const std::regex window_library(R"((libX|libxcb|libGL|libEGL|libOpenGL|glfw|libstb|libgtk))");
  const std::string agent_path = std::string(MOVARIN_BIN_DIR) + "/movarin-agent";
  const ProcessResult dynamic = run_process({"readelf", "-d", agent_path});
  ASSERT_EQ(dynamic.exit_code, 0) << dynamic.err;
  ASSERT_NE(dynamic.out.find("(NEEDED)"), std::string::npos) << dynamic.out;
  EXPECT_FALSE(std::regex_search(dynamic.out, window_library)) << dynamic.out;

  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  // Held until the test has looked: the program is killed while it waits.
  server_.inject_fault({.path = "/api/v1/agent/me", .delay = 2 * kHang});
  ProcessOptions options = agent_options();
  options.output_file = temp_.path() / "who-am-i.log";
  ChildProcess who(target().command("movarin-agent", {"who-am-i"}, options), options);
  ASSERT_TRUE(server_.wait_for_requests("/api/v1/agent/me", 2, kHang));
  std::ifstream maps("/proc/" + std::to_string(who.pid()) + "/maps");
  std::stringstream mapped;
  mapped << maps.rdbuf();
  who.kill();
  ASSERT_NE(mapped.str().find("libcurl"), std::string::npos) << mapped.str();
  EXPECT_FALSE(std::regex_search(mapped.str(), window_library)) << mapped.str();
}

TEST_F(Enrolment, RotateTokenSavesTheNewToken) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  const std::string old_token = server_.last_token();
  ProcessResult rotated = agent({"rotate-token"});
  ASSERT_EQ(rotated.exit_code, 0) << rotated.err;
  EXPECT_EQ(rotated.out, "Device token rotated and saved.\n");
  const std::string new_token = server_.last_token();
  EXPECT_NE(new_token, old_token);
  auto requests = server_.requests();
  EXPECT_EQ(requests.back().path, "/api/v1/agent/token/rotate");
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + old_token);
  EXPECT_EQ(requests.back().body, "");

  server_.clear_requests();
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);
  EXPECT_EQ(server_.requests().at(0).header("Authorization"), "Bearer " + new_token);
}

TEST_F(Enrolment, FailuresChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  const std::string saved = read_text(config_file());
  server_.inject_fault({.path = "/api/v1/agent/me",
                        .status = 401,
                        .body = R"({"error":"Device token is invalid."})"});
  ProcessResult refused = agent({"who-am-i"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Error: Device token is invalid.\n");
  EXPECT_EQ(refused.out, "");

  server_.inject_fault({.path = "/api/v1/agent/token/rotate", .status = 503, .body = ""});
  ProcessResult unavailable = agent({"rotate-token"});
  EXPECT_EQ(unavailable.exit_code, 1);
  EXPECT_EQ(unavailable.err, "Error: API request failed with status 503 Service Unavailable: \n");

  ProcessResult bad_code = agent(
      {"register", "--server-url", server_.url(), "--activation-code", "WRONG", "--name", "x"});
  EXPECT_EQ(bad_code.exit_code, 1);
  EXPECT_EQ(bad_code.out, "");
  EXPECT_EQ(read_text(config_file()), saved);

  // Registered by the server, but the identity query fails: nothing is saved. (Dropped twice:
  // Wine's WinHTTP pools connections across sessions, so the query goes out on the kept
  // connection of the registration, and a read lost there is sent once more.)
  server_.inject_fault({.path = "/api/v1/agent/me", .times = 2, .drop = true});
  ProcessResult dropped =
      agent({"register", "--server-url", server_.url(), "--activation-code",
             std::string(devserver::kDefaultActivationCode), "--name", "again"});
  EXPECT_EQ(dropped.exit_code, 1);
  EXPECT_TRUE(dropped.err.starts_with("Error: Unable to query agent identity.\n\nCaused by:\n"))
      << dropped.err;
  EXPECT_EQ(read_text(config_file()), saved);

  for (const ProcessResult* result : {&refused, &unavailable, &bad_code, &dropped}) {
    for (const auto& device : server_.devices()) {
      EXPECT_EQ(result->out.find(device.token), std::string::npos);
      EXPECT_EQ(result->err.find(device.token), std::string::npos);
    }
  }
}

TEST_F(Enrolment, UnreachableServer) {
  ProcessResult result = agent(
      {"register", "--server-url", "http://127.0.0.1:1", "--activation-code", "c", "--name", "n"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with(
      "Error: Unable to call device registration endpoint.\n\nCaused by:\n    "))
      << result.err;
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(Enrolment, SelfSignedTlsIsRefusedForItsCertificateAlone) {
  DevServer tls({.tls = true});
  // By name rather than by address: Wine matches the host only with the DNS names of the
  // certificate's subjectAltName, never with its IP address.
  const std::string url = "https://localhost:" + std::to_string(tls.port());
  const std::vector<std::string> args = {"register",
                                         "--server-url",
                                         url,
                                         "--activation-code",
                                         std::string(devserver::kDefaultActivationCode),
                                         "--name",
                                         "n"};
  // Wine reports every failed handshake as a secure channel error, which is why the control
  // below is needed to tell the certificate from the rest of TLS.
  const std::string refusal =
      "Error: Unable to call device registration endpoint.\n\nCaused by:\n    " +
      std::string(target().windows()
                      ? "An error occurred in the secure channel support (os error 12157)\n"
                      : "SSL certificate problem: self-signed certificate (curl error 60)\n");
  ProcessResult refused = agent(args);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, refusal);
  EXPECT_TRUE(tls.devices().empty());

  // The positive control: with this certificate trusted, the very same request succeeds, so
  // the refusal is the certificate check and nothing else.
  {
    TrustedRoot trusted(target(), temp_.path(), tls.certificate_pem());
    ProcessResult accepted = target().run("movarin-agent", args, trusted.options(agent_options()));
    ASSERT_EQ(accepted.exit_code, 0) << accepted.err;
    EXPECT_EQ(accepted.out, "Registered device 'n' for organization 'Movarin Development'.\n");
    EXPECT_EQ(tls.devices().size(), 1u);
  }

  // The trust ends with the control.
  ProcessResult again = agent(args);
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, refusal);
  EXPECT_EQ(tls.devices().size(), 1u);
}

TEST_F(Enrolment, AServerUrlWithoutSchemeIsRefused) {
  ProcessResult result =
      agent({"register", "--server-url", "localhost:" + std::to_string(server_.port()),
             "--activation-code", std::string(devserver::kDefaultActivationCode), "--name", "n"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "Error: Unable to call device registration endpoint.\n\nCaused by:\n    builder "
            "error: URL scheme is not allowed\n");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

// A console command whose request to the first server is held while `register` enrols the
// machine with a second one: its save leaves the new registration as it is.
TEST_F(Enrolment, ACommandOverlappingARegistrationLeavesTheNewOneStanding) {
  struct Case {
    std::string command;
    std::string held;
    int exit_code;
    std::string out;  // with the second device's id for {}
    std::string err;
  };
  const std::vector<Case> cases = {
      // What it shows is the device as it is now enrolled.
      {"who-am-i", "/api/v1/agent/me", 0,
       "Device: Back Office ({})\nOrganization: Movarin Development (movarin-dev)\n"
       "Runtime: heartbeat=30s, analysis-poll=10s\n",
       ""},
      {"rotate-token", "/api/v1/agent/token/rotate", 1, "",
       "Error: The device was registered again while its token was rotated; that registration "
       "is kept and the rotated token is not saved.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    DevServer first;
    DevServer second;
    ASSERT_NO_FATAL_FAILURE(enrol(first));
    first.inject_fault({.path = c.held, .delay = 2 * kHang});
    first.clear_requests();  // the enrolment's own identity request
    ProcessOptions options = agent_options();
    options.output_file = temp_.path() / (c.command + ".log");
    ChildProcess command(target().command("movarin-agent", {c.command}, options), options);
    ASSERT_TRUE(first.wait_for_requests(c.held, 1, kHang));
    ASSERT_NO_FATAL_FAILURE(enrol(second, "Back Office"));
    const std::string registered = read_text(config_file());
    first.release_held_requests();
    EXPECT_EQ(command.wait(), c.exit_code);

    const std::string id = second.devices().back().id;
    std::string out = c.out;
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, id);
    EXPECT_EQ(read_text(temp_.path() / (c.command + ".log")), out + c.err);
    EXPECT_EQ(read_text(config_file()), registered);
    EXPECT_EQ(bearer_tokens(second), std::vector<std::string>{second.last_token()});
    for (const auto& token : bearer_tokens(first)) EXPECT_NE(token, second.last_token());
  }
}

// rotate-token and who-am-i loops side by side on one enrolment, as a console rotation meets
// the service's or the launcher's refresh: each refresh saves a whole record that it loaded
// before the rotation, and must not put the replaced token back on disk.
class TokenRace : public AgentMachine {
 protected:
  DevServer server_;
};

TEST_F(TokenRace, RefreshesNeverSaveBackARotatedToken) {
  ASSERT_NO_FATAL_FAILURE(enrol(server_));
  const int runs_per_loop = target().windows() ? 4 : 8;
  // A run may fail with the token that another run has just replaced (on a loaded machine
  // most do); what matters is what the runs leave on disk. So every loop goes on past its
  // runs until it has succeeded once, and the rotations go on until every refresh loop has:
  // each refresh that succeeds then still meets rotations.
  constexpr int kMostRuns = 60;
  std::atomic<int> rotated = 0;
  std::atomic<int> refreshed = 0;
  std::atomic<int> refreshing = 4;
  std::vector<std::thread> loops;
  for (int i = 0; i < 8; ++i) {
    const bool rotate = i % 2 == 0;
    loops.emplace_back([&, rotate] {
      bool succeeded = false;
      for (int run = 0; run < kMostRuns; ++run) {
        const bool done = run >= runs_per_loop && succeeded && (!rotate || refreshing == 0);
        if (done) break;
        if (agent({rotate ? "rotate-token" : "who-am-i"}).exit_code == 0) {
          ++(rotate ? rotated : refreshed);
          succeeded = true;
        }
      }
      if (!rotate) --refreshing;
    });
  }
  for (auto& loop : loops) loop.join();
  EXPECT_GT(rotated.load(), 0);
  EXPECT_GT(refreshed.load(), 0);

  // The stored token is the one the server holds now.
  server_.clear_requests();
  ProcessResult after = agent({"who-am-i"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + server_.devices().back().token);
}

}  // namespace
}  // namespace movarin::testing
