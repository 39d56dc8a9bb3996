// The `service …` commands and the service process against the machine's service manager:
// Wine's own under the Windows build, the stand-in of our own on Linux.
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#include "e2e/agent_fixture.h"
#include "support/wait.h"

namespace movarin::testing {
namespace {

using namespace std::chrono_literals;

class ServiceTest : public AgentMachine {
 protected:
  void SetUp() override {
    if (target().windows()) {
      // Wine starts automatic services whenever its server boots; a process of our own keeps
      // the server up, so that a stopped service stays stopped.
      ProcessOptions quiet;
      quiet.env["WINEDEBUG"] = "-all";
      quiet.output_file = temp_.path() / "keeper.log";
      keeper_.emplace(std::vector<std::string>{"wine", "ping.exe", "-n", "900", "127.0.0.1"},
                      quiet);
      // The service reads the program data root that Wine gives services, whatever the test's
      // environment: the tests enrol there and leave it as they found it.
      program_data_override_ = target().wine_service_program_data();
      remove_agent_folder();
      (void)service("stop");
      (void)service("uninstall");
    }
  }

  void TearDown() override {
    if (HasFailure() && !target().windows()) {
      std::ifstream log(service_root() / "MovarinAgent" / "output.log");
      std::cerr << "service output:\n" << log.rdbuf() << "\n";
    }
    if (service("stop").exit_code == 0) wait_for_state("Stopped");
    (void)service("uninstall");
    if (target().windows()) remove_agent_folder();
  }

  void remove_agent_folder() const {
    std::error_code ignored;
    std::filesystem::remove_all(program_data() / "Movarin", ignored);
  }

  ProcessResult service(const std::string& action) const { return command({"service", action}); }

  void stop() const {
    const ProcessResult stopped = service("stop");
    ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
  }

  ProcessResult command(const std::vector<std::string>& args) const {
    ProcessOptions options = agent_options();
    if (!target().windows()) options.env["MOVARIN_SERVICE_ROOT"] = path_text(service_root());
    return target().run("movarin-agent", args, options);
  }

  std::filesystem::path service_root() const { return temp_.path() / "services"; }

  std::optional<std::string> state() const {
    ProcessResult result = service("status");
    std::smatch match;
    static const std::regex line("Movarin Windows service status: (\\w+)");
    if (result.exit_code != 0 || !std::regex_search(result.out, match, line)) return std::nullopt;
    return match[1];
  }

  bool wait_for_state(const std::string& wanted) const {
    return eventually([&] { return state() == wanted; });
  }

  // The Win32 exit code of the service's last report.
  std::optional<unsigned> exit_code() const {
    if (target().windows()) {
      ProcessResult result = run_process({"wine", "sc.exe", "query", "MovarinAgent"},
                                         {.env = {{"WINEDEBUG", "-all"}}});
      std::smatch match;
      static const std::regex code("WIN32_EXIT_CODE\\s*:\\s*(\\d+)");
      if (!std::regex_search(result.out, match, code)) return std::nullopt;
      return static_cast<unsigned>(std::stoul(match[1]));
    }
    std::ifstream file(service_root() / "MovarinAgent" / "status.json");
    auto status = nlohmann::json::parse(file, nullptr, false);
    if (!status.is_object()) return std::nullopt;
    return status.value("win32ExitCode", 0u);
  }

  void install_and_start() const {
    ASSERT_EQ(service("install").exit_code, 0);
    ProcessResult started = service("start");
    ASSERT_EQ(started.exit_code, 0) << started.err;
  }

  // Holds one request of a command's pass (`step`: "ack" or "complete") and stops the service
  // while it is held: the pass still reports its command, and the service then stops.
  void stop_while_held(const std::string& step, const std::string& status_while_held) const {
    devserver::DevServer server;
    ASSERT_NO_FATAL_FAILURE(enrol(server));
    auto queued = server.queue_command(
        {.kind = "DISPLAY_MESSAGE", .payload = {{"message", "Stopping soon"}}});
    ASSERT_TRUE(queued);
    const std::string held = "/api/v1/agent/commands/" + queued->id + "/" + step;
    // Held until the service has taken the stop, however long that takes on a busy machine.
    server.inject_fault({.path = held, .delay = 2 * kHang});
    ASSERT_NO_FATAL_FAILURE(install_and_start());
    ASSERT_TRUE(server.wait_for_requests(held, 1, kHang));

    ASSERT_NO_FATAL_FAILURE(stop());
    ASSERT_TRUE(wait_for_state("StopPending"));
    // The stop came while the request was still held.
    ASSERT_EQ(server.commands().at(0).status, status_while_held);
    server.release_held_requests();
    EXPECT_TRUE(wait_for_state("Stopped"));
    EXPECT_EQ(exit_code(), 0u);
    const auto commands = server.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].status, "COMPLETED");
    EXPECT_EQ(commands[0].success, true);
  }

  // Holds the first request to `path` far beyond the bound of a hang and stops the service
  // meanwhile: it must be stopped, without a failure, long before the hold ends.
  void stop_during(devserver::DevServer& server, const std::string& path) const {
    server.inject_fault({.path = path, .delay = 2 * kHang});
    // The enrolment may have made the same request; only the service's own one counts.
    server.clear_requests();
    ASSERT_NO_FATAL_FAILURE(install_and_start());
    ASSERT_TRUE(server.wait_for_requests(path, 1, kHang));
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_TRUE(wait_for_state("Stopped"));
    EXPECT_EQ(exit_code(), 0u);
  }

  // Ends the service's process at once, wherever it is, as a crash or a power cut would: under
  // Wine by the system's own termination (this prefix runs no other program of ours), on
  // Linux with SIGKILL to the process that the last start spawned.
  void kill_service_process() const {
    if (target().windows()) {
      ProcessResult killed = run_process({"wine", "taskkill.exe", "/F", "/IM", "movarin-agent.exe"},
                                         {.env = {{"WINEDEBUG", "-all"}}});
      ASSERT_EQ(killed.exit_code, 0) << killed.out << killed.err;
      return;
    }
    const int pid = std::stoi(read_text(service_root() / "MovarinAgent" / "start-pid"));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
  }

  std::optional<ChildProcess> keeper_;
};

TEST_F(ServiceTest, InstallStartStopUninstall) {
  ProcessResult missing = service("status");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Unable to open the Movarin Windows service."), std::string::npos)
      << missing.err;

  for (int i = 0; i < 2; ++i) {
    ProcessResult installed = service("install");
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(installed.out, "Movarin Windows service installed.\n");
  }
  ProcessResult started = service("start");
  ASSERT_EQ(started.exit_code, 0) << started.err;
  EXPECT_EQ(started.out, "Movarin Windows service started.\n");
  const auto running = state();
  EXPECT_TRUE(running == "StartPending" || running == "Running") << running.value_or("none");
  EXPECT_TRUE(wait_for_state("Running"));

  ProcessResult again = service("start");
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("Unable to start the Movarin Windows service."), std::string::npos)
      << again.err;

  for (int i = 0; i < 2; ++i) {
    ProcessResult stopped = service("stop");
    ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "Movarin Windows service stopped.\n");
    EXPECT_TRUE(wait_for_state("Stopped"));
  }
  EXPECT_EQ(exit_code(), 0u);

  ProcessResult uninstalled = service("uninstall");
  ASSERT_EQ(uninstalled.exit_code, 0) << uninstalled.err;
  EXPECT_EQ(uninstalled.out, "Movarin Windows service uninstalled.\n");
  EXPECT_EQ(service("status").exit_code, 1);
}

TEST_F(ServiceTest, ServiceRunFromConsoleFails) {
  ProcessResult result = command({"service-run"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Unable to start the Windows service dispatcher."), std::string::npos)
      << result.err;
}

TEST_F(ServiceTest, BeforeEnrolmentWaitsAndStopsCleanly) {
  devserver::DevServer server;
  ASSERT_NO_FATAL_FAILURE(install_and_start());
  ASSERT_TRUE(wait_for_state("Running"));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(server.requests().empty());
  ASSERT_NO_FATAL_FAILURE(stop());
  EXPECT_TRUE(wait_for_state("Stopped"));
  EXPECT_EQ(exit_code(), 0u);
}

TEST_F(ServiceTest, SendsHeartbeatsAndStopsDuringAHungRequest) {
  devserver::DevServer server;
  ASSERT_NO_FATAL_FAILURE(enrol(server));
  // The first heartbeat is held open far longer than the stop may take: it gets the grace of a
  // pass in flight, meanwhile the service shows its stop pending, and then it is cancelled.
  server.inject_fault({.path = "/api/v1/agent/heartbeat", .delay = 2 * kHang});
  ASSERT_NO_FATAL_FAILURE(install_and_start());
  ASSERT_TRUE(server.wait_for_requests("/api/v1/agent/heartbeat", 1, kHang));
  std::this_thread::sleep_for(500ms);

  ASSERT_NO_FATAL_FAILURE(stop());
  EXPECT_EQ(state(), "StopPending");
  EXPECT_TRUE(wait_for_state("Stopped"));
  EXPECT_EQ(exit_code(), 0u);
}

TEST_F(ServiceTest, AStopDuringAHeldAcknowledgementStillCompletesTheCommand) {
  stop_while_held("ack", "PENDING");
}

TEST_F(ServiceTest, AStopDuringAHeldCompletionStillCompletesTheCommand) {
  stop_while_held("complete", "ACKNOWLEDGED");
}

TEST_F(ServiceTest, AStopDuringTheIdentityRefreshAtStartIsNoFailure) {
  devserver::DevServer server;
  ASSERT_NO_FATAL_FAILURE(enrol(server));
  stop_during(server, "/api/v1/agent/me");
}

TEST_F(ServiceTest, ACommandCutShortByTheStopIsReportedAsStopped) {
  devserver::DevServer server;
  ASSERT_NO_FATAL_FAILURE(enrol(server));
  ASSERT_TRUE(server.queue_command({.kind = "ROTATE_TOKEN"}));
  // The rotation is held far beyond the grace that a pass in flight gets after a stop.
  stop_during(server, "/api/v1/agent/token/rotate");
  const auto commands = server.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].status, "FAILED");
  EXPECT_EQ(commands[0].error_message,
            "The Movarin agent was stopped before this command finished.");
}

// `register` with a second server while the service runs against the first: the service
// takes up the new registration whole and goes on against the second server, its final save
// included; the first server never sees the second's token.
TEST_F(ServiceTest, ARegistrationWithAnotherServerIsTakenUpWhole) {
  devserver::DevServer first;
  devserver::RuntimeSettings runtime = first.runtime();
  runtime.heartbeat_interval_seconds = 5;
  runtime.analysis_poll_interval_seconds = 5;
  first.set_runtime(runtime);
  ASSERT_NO_FATAL_FAILURE(enrol(first));
  const devserver::Device first_device = first.devices().back();
  devserver::DevServer second;
  ConfigWatch watch(config_file());
  ASSERT_NO_FATAL_FAILURE(install_and_start());
  ASSERT_TRUE(first.wait_for_requests("/api/v1/agent/heartbeat", 1, kHang));

  ASSERT_NO_FATAL_FAILURE(enrol(second, "Back Office"));
  const devserver::Device second_device = second.devices().back();
  EXPECT_TRUE(second.wait_for_requests("/api/v1/agent/heartbeat", 2, kHang));
  EXPECT_TRUE(second.wait_for_requests("/api/v1/agent/commands", 1, kHang));
  ASSERT_NO_FATAL_FAILURE(stop());
  EXPECT_TRUE(wait_for_state("Stopped"));
  EXPECT_EQ(exit_code(), 0u);
  watch.stop();

  EXPECT_EQ(bearer_tokens(first), std::vector<std::string>{first_device.token});
  EXPECT_EQ(bearer_tokens(second), std::vector<std::string>{second_device.token});
  const auto saves = watch.seen();
  ASSERT_FALSE(saves.empty());
  for (const auto& seen : saves) {
    const bool on_first = seen.server_url == first.url() + "/";
    EXPECT_EQ(seen.device_id, on_first ? first_device.id : second_device.id) << seen.server_url;
    EXPECT_EQ(seen.device_name, on_first ? "Front Desk" : "Back Office") << seen.server_url;
    std::cout << "config.json held: " << seen.server_url << " " << seen.device_id << " "
              << seen.device_name << "\n";
  }
  EXPECT_EQ(saves.back().server_url, second.url() + "/");

  // The file's token is the second server's.
  second.clear_requests();
  ProcessResult after = command({"who-am-i"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(bearer_tokens(second), std::vector<std::string>{second_device.token});
}

// Someone else's process that keeps the agent's lock cannot hold the service's stop up: the
// service reaches Stopped within its wait hint, and without a failure.
TEST_F(ServiceTest, AStopEndsWhileAnotherProcessKeepsTheLock) {
  devserver::DevServer server;
  ASSERT_NO_FATAL_FAILURE(enrol(server));
  std::unique_ptr<ChildProcess> holder = hold_agent_lock();
  if (!holder) GTEST_SKIP() << "only root can run a process as another account";
  ASSERT_NO_FATAL_FAILURE(install_and_start());
  // The first passes: the loop is past its identity refresh and its save.
  ASSERT_TRUE(server.wait_for_requests("/api/v1/agent/heartbeat", 1, kHang));
  ASSERT_TRUE(server.wait_for_requests("/api/v1/agent/commands", 1, kHang));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(stop());
  EXPECT_TRUE(wait_for_state("Stopped"));
  std::printf(
      "service stop with the lock kept elsewhere: %lld ms to Stopped as `service status` "
      "sees it\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count()));
  EXPECT_EQ(exit_code(), 0u);
}

// The service's process killed right after a rotation, whose next command's acknowledgement
// and every heartbeat are refused (so that no later save comes): the rotated token is on disk,
// and the device gets in with it.
TEST_F(ServiceTest, ARotatedTokenOutlivesAKilledServiceProcess) {
  devserver::DevServer server;
  ASSERT_NO_FATAL_FAILURE(enrol(server));
  const std::string enrolled = server.last_token();
  ASSERT_TRUE(server.queue_command({.kind = "ROTATE_TOKEN"}));
  const auto next = server.queue_command({.kind = "DISPLAY_MESSAGE"});
  ASSERT_TRUE(next);
  const std::string ack = "/api/v1/agent/commands/" + next->id + "/ack";
  for (const std::string& path : {ack, std::string("/api/v1/agent/heartbeat")}) {
    server.inject_fault({.path = path,
                         .times = 100,
                         .status = 500,
                         .body = R"({"error":"The server is unwell."})"});
  }
  ASSERT_NO_FATAL_FAILURE(install_and_start());
  ASSERT_TRUE(server.wait_for_requests(ack, 1, kHang));
  ASSERT_NO_FATAL_FAILURE(kill_service_process());
  // Wine's service manager does not notice that a service's process was terminated: it goes
  // on reporting the service running.
  if (!target().windows()) {
    EXPECT_TRUE(wait_for_state("Stopped"));
  }

  const std::string rotated = server.last_token();
  ASSERT_NE(rotated, enrolled);
  server.clear_requests();
  ProcessResult after = command({"who-am-i"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(bearer_tokens(server), std::vector<std::string>{rotated});
}

TEST_F(ServiceTest, AgentErrorEndsWithExitCodeOne) {
  devserver::DevServer server;
  ASSERT_NO_FATAL_FAILURE(enrol(server));
  server.inject_fault({.path = "/api/v1/agent/me", .times = 100, .status = 500});
  ASSERT_NO_FATAL_FAILURE(install_and_start());
  EXPECT_TRUE(wait_for_state("Stopped"));
  EXPECT_EQ(exit_code(), 1u);
}

}  // namespace
}  // namespace movarin::testing
