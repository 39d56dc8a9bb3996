// `run --once` and the continuous `run` against the development server.
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "e2e/agent_fixture.h"
#include "support/wait.h"

namespace movarin::testing {
namespace {

using devserver::DevServer;

class AgentRun : public AgentMachine {
 protected:
  AgentRun() { enrol(server_); }

  void queue(const std::string& kind, nlohmann::json payload = nullptr) {
    ASSERT_TRUE(server_.queue_command({.kind = kind, .payload = std::move(payload)}));
  }

  std::vector<devserver::RecordedRequest> requests_to(std::string_view fragment) const {
    std::vector<devserver::RecordedRequest> out;
    for (auto& request : server_.requests()) {
      if (request.path.find(fragment) != std::string::npos) out.push_back(request);
    }
    return out;
  }

  // The agent's command line bound by the folder's mode like any other account (the tests run
  // as root), so that a folder that stops taking files stops its saves.
  std::vector<std::string> bound_command(const std::vector<std::string>& args,
                                         const ProcessOptions& options) const {
    std::vector<std::string> argv;
    if (!target().windows())
      argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"};
    for (auto& arg : target().command("movarin-agent", args, options)) argv.push_back(arg);
    return argv;
  }

  // Until `let_saves_through`, the saves of an agent run by `bound_command` fail: on Linux the
  // folder stops taking files; under Wine, whose server opens files for the program with the
  // test's own rights, a folder takes the place of config.json.
  void make_saves_fail() const {
    if (target().windows()) {
      std::filesystem::rename(config_file(), kept_config());
      std::filesystem::create_directories(config_file() / "inside");
    } else {
      std::filesystem::permissions(
          config_file().parent_path(),
          std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
  }
  void let_saves_through() const {
    if (target().windows()) {
      std::filesystem::remove_all(config_file());
      std::filesystem::rename(kept_config(), config_file());
    } else {
      std::filesystem::permissions(config_file().parent_path(), std::filesystem::perms::owner_all);
    }
  }
  // The start of the error of a save that `make_saves_fail` made fail.
  std::string failed_save_error() const {
    std::filesystem::path temporary = config_file();
    temporary += ".tmp";
    return target().windows() ? "Unable to replace " + target().quoted_native(config_file()) +
                                    " with " + target().quoted_native(temporary)
                              : "Unable to write " + target().quoted_native(temporary);
  }

  DevServer server_;

 private:
  std::filesystem::path kept_config() const { return temp_.path() / "config.json.kept"; }
};

TEST_F(AgentRun, OnceRunsEveryKindInOneBatch) {
  queue("ROTATE_TOKEN");
  queue("REFRESH_CONFIG");
  queue("DISPLAY_MESSAGE", {{"message", "Hello from the operator"}});
  queue("COLLECT_DIAGNOSTICS");
  queue("INSTALL_UPDATE");  // no release is configured: this one fails and the pass goes on
  queue("reboot");
  queue("RESTART_AGENT");
  queue("DISPLAY_MESSAGE");  // after the restart request: left untouched
  const std::string first_token = server_.last_token();
  server_.clear_requests();

  ProcessResult result = agent({"run", "--once"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find(
                " WARN movarin_agent::runtime: DISPLAY_MESSAGE command: Hello from the operator\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("ERROR movarin_agent::runtime: command " + server_.commands()[5].id +
                            " failed: Unsupported device command kind: reboot\n"),
            std::string::npos);

  auto requests = server_.requests();
  std::vector<std::string> paths;
  for (const auto& request : requests)
    paths.push_back(request.method + " " + request.path +
                    (request.query.empty() ? "" : "?" + request.query));
  const auto commands = server_.commands();
  std::vector<std::string> expected = {"GET /api/v1/agent/me", "POST /api/v1/agent/heartbeat",
                                       "GET /api/v1/agent/commands?status=PENDING&limit=10"};
  for (std::size_t i = 0; i < 7; ++i) {
    expected.push_back("POST /api/v1/agent/commands/" + commands[i].id + "/ack");
    if (commands[i].kind == "ROTATE_TOKEN") expected.push_back("POST /api/v1/agent/token/rotate");
    if (commands[i].kind == "REFRESH_CONFIG") expected.push_back("GET /api/v1/agent/me");
    if (commands[i].kind == "INSTALL_UPDATE")
      expected.push_back("GET /api/v1/agent/update?currentVersion=0.1.0");
    expected.push_back("POST /api/v1/agent/commands/" + commands[i].id + "/complete");
  }
  EXPECT_EQ(paths, expected);

  EXPECT_TRUE(std::regex_match(
      requests[1].body,
      std::regex(
          R"(\{"version":"0.1.0","platform":"windows","hostname":"[^"]+","osBuild":(null|"[^"]*"),"health":"ok","metadata":\{"mode":"once","organizationSlug":"movarin-dev","supportsCommandPolling":true\}\})")))
      << requests[1].body;

  for (const auto& ack : requests_to("/ack"))
    EXPECT_EQ(ack.body, R"({"note":"Accepted by Movarin agent runtime"})");
  auto completions = requests_to("/complete");
  ASSERT_EQ(completions.size(), 7u);
  EXPECT_EQ(completions[0].body,
            R"({"errorMessage":null,"result":{"rotated":true},"success":true})");
  EXPECT_EQ(
      completions[1].body,
      R"({"errorMessage":null,"result":{"analysisPollIntervalSeconds":10,"heartbeatIntervalSeconds":30,"refreshed":true},"success":true})");
  EXPECT_EQ(
      completions[2].body,
      R"({"errorMessage":null,"result":{"channel":"stdout","displayed":true,"message":"Hello from the operator"},"success":true})");
  EXPECT_TRUE(std::regex_match(
      completions[3].body,
      std::regex(
          R"(\{"errorMessage":null,"result":\{"analysisPollIntervalSeconds":10,"configPath":".*config\.json","deviceId":"[^"]+","deviceName":"Front Desk","heartbeatIntervalSeconds":30,"hostname":"[^"]+","organizationSlug":"movarin-dev","platform":"windows","version":"0.1.0"\},"success":true\})")))
      << completions[3].body;
  EXPECT_EQ(
      completions[4].body,
      R"({"errorMessage":"Movarin does not have a Windows installer release configured yet.","result":null,"success":false})");
  EXPECT_EQ(
      completions[5].body,
      R"({"errorMessage":"Unsupported device command kind: reboot","result":null,"success":false})");
  EXPECT_EQ(completions[6].body,
            R"({"errorMessage":null,"result":{"restartRequested":true},"success":true})");

  // The rotation's own completion and every later request carry the new token.
  const std::string new_token = server_.last_token();
  EXPECT_NE(new_token, first_token);
  EXPECT_EQ(completions[0].header("Authorization"), "Bearer " + new_token);
  EXPECT_EQ(completions[6].header("Authorization"), "Bearer " + new_token);
  EXPECT_EQ(commands[7].status, "PENDING");
  // ... and the saved configuration holds it: the next run is accepted.
  EXPECT_EQ(agent({"who-am-i"}).exit_code, 0);
}

// The server's rotation is on disk before anything else goes out. A run killed once the next
// command's acknowledgement has reached the server leaves a device that the server lets in with
// the rotated token. In the continuous run that acknowledgement and every heartbeat are
// refused, so that no save after the pass or a heartbeat can write the token instead; the once
// run is held there, before its save after the pass.
TEST_F(AgentRun, ARotatedTokenOutlivesAKillRightAfterTheRotation) {
  const devserver::Fault refused{
      .times = 100, .status = 500, .body = R"({"error":"The server is unwell."})"};
  struct Row {
    std::vector<std::string> args;
    devserver::Fault acknowledgement;
    bool heartbeats_refused;
  };
  const Row rows[] = {
      {{"run"}, refused, true},
      {{"run", "--once"}, {.delay = 2 * kHang}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.size() == 1 ? "run" : "run --once");
    DevServer server;
    ASSERT_NO_FATAL_FAILURE(enrol(server));
    const std::string enrolled = server.last_token();
    ASSERT_TRUE(server.queue_command({.kind = "ROTATE_TOKEN"}));
    const auto next = server.queue_command({.kind = "DISPLAY_MESSAGE"});
    ASSERT_TRUE(next);
    devserver::Fault fault = row.acknowledgement;
    fault.path = "/api/v1/agent/commands/" + next->id + "/ack";
    server.inject_fault(fault);
    if (row.heartbeats_refused) {
      devserver::Fault heartbeats = refused;
      heartbeats.path = "/api/v1/agent/heartbeat";
      server.inject_fault(heartbeats);
    }
    ProcessOptions run_options = agent_options();
    run_options.output_file = temp_.path() / "run.log";
    ChildProcess run(target().command("movarin-agent", row.args, run_options), run_options);
    ASSERT_TRUE(server.wait_for_requests(fault.path, 1, kHang));
    run.kill();
    EXPECT_EQ(run.wait(), -1);
    server.release_held_requests();

    const std::string rotated = server.last_token();
    ASSERT_NE(rotated, enrolled);
    EXPECT_EQ(server.commands().at(0).status, "COMPLETED");
    server.clear_requests();
    ProcessResult after = agent({"who-am-i"});
    ASSERT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(bearer_tokens(server), std::vector<std::string>{rotated});
  }
}

// A rotation whose save fails is still the rotation the server made: the completion says so
// with the new token, the failure is logged, and the token reaches disk at the next save that
// can write: the once run's save after its pass, the continuous run's after its next heartbeat
// (its pass fails at the next command's acknowledgement and saves nothing).
TEST_F(AgentRun, ARotationWhoseSaveFailedReachesDiskAtTheNextSave) {
  struct Row {
    std::vector<std::string> args;
    devserver::Fault acknowledgement;  // of the command after the rotation
  };
  const Row rows[] = {
      {{"run", "--once"}, {.delay = 2 * kHang}},
      {{"run"},
       {.delay = 2 * kHang, .status = 500, .body = R"({"error":"Acknowledgement refused."})"}},
  };
  for (const Row& row : rows) {
    const bool once = row.args.size() == 2;
    SCOPED_TRACE(once ? "run --once" : "run");
    DevServer server;
    devserver::RuntimeSettings runtime = server.runtime();
    runtime.heartbeat_interval_seconds = 5;
    server.set_runtime(runtime);
    ASSERT_NO_FATAL_FAILURE(enrol(server));
    const std::string enrolled = server.last_token();
    const auto rotation = server.queue_command({.kind = "ROTATE_TOKEN"});
    const auto next = server.queue_command({.kind = "DISPLAY_MESSAGE"});
    ASSERT_TRUE(rotation && next);
    const std::string rotate = "/api/v1/agent/token/rotate";
    server.inject_fault({.path = rotate, .delay = 2 * kHang});
    devserver::Fault fault = row.acknowledgement;
    fault.path = "/api/v1/agent/commands/" + next->id + "/ack";
    server.inject_fault(fault);
    ProcessOptions run_options = agent_options();
    run_options.output_file = temp_.path() / "run.log";
    ChildProcess run(bound_command(row.args, run_options), run_options);
    ASSERT_TRUE(server.wait_for_requests(rotate, 1, kHang));
    const std::string before = read_text(config_file());
    make_saves_fail();
    server.release_held_requests();
    // The rotation's save has been tried before its completion went out.
    ASSERT_TRUE(server.wait_for_requests(fault.path, 1, kHang));
    let_saves_through();
    EXPECT_EQ(read_text(config_file()), before);
    server.release_held_requests();
    const std::string rotated = server.last_token();
    ASSERT_NE(rotated, enrolled);
    if (once) {
      EXPECT_EQ(run.wait(), 0);
    } else {
      // The next heartbeat carries the new token, and its save writes it.
      EXPECT_TRUE(while_running(run, [&] { return read_text(config_file()) != before; }))
          << read_text(temp_.path() / "run.log");
      run.kill();
      (void)run.wait();
    }

    const auto completions = server.requests();
    const auto completion = std::find_if(completions.begin(), completions.end(), [&](auto& r) {
      return r.path == "/api/v1/agent/commands/" + rotation->id + "/complete";
    });
    ASSERT_NE(completion, completions.end());
    EXPECT_EQ(completion->body,
              R"({"errorMessage":null,"result":{"rotated":true},"success":true})");
    EXPECT_EQ(completion->header("Authorization"), "Bearer " + rotated);
    const std::string log = read_text(temp_.path() / "run.log");
    EXPECT_NE(log.find(" ERROR movarin_agent::runtime: unable to save the rotated device token: " +
                       failed_save_error() + ": "),
              std::string::npos)
        << log;
    server.clear_requests();
    ProcessResult after = agent({"who-am-i"});
    ASSERT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(bearer_tokens(server), std::vector<std::string>{rotated});
  }
}

// The server has rotated before the save after the pass fails: the completion reports the
// rotation with the new token, and the failed save ends the run with its error.
TEST_F(AgentRun, ARotationIsReportedRotatedAndAFailedSaveAfterThePassEndsTheRun) {
  queue("ROTATE_TOKEN");
  const std::string rotate = "/api/v1/agent/token/rotate";
  server_.inject_fault({.path = rotate, .delay = 2 * kHang});
  const std::string old_token = server_.last_token();
  ProcessOptions run_options = agent_options();
  run_options.output_file = temp_.path() / "run.log";
  ChildProcess run(bound_command({"run"}, run_options), run_options);
  ASSERT_TRUE(server_.wait_for_requests(rotate, 1, kHang));
  const std::string before = read_text(config_file());
  make_saves_fail();
  server_.release_held_requests();
  EXPECT_EQ(run.wait(), 1);
  let_saves_through();

  const auto completions = requests_to("/complete");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].body,
            R"({"errorMessage":null,"result":{"rotated":true},"success":true})");
  EXPECT_NE(server_.last_token(), old_token);
  EXPECT_EQ(completions[0].header("Authorization"), "Bearer " + server_.last_token());
  EXPECT_EQ(server_.commands().at(0).status, "COMPLETED");
  const std::string log = read_text(temp_.path() / "run.log");
  EXPECT_NE(log.find("Error: " + failed_save_error() + "\n\nCaused by:\n    "), std::string::npos)
      << log;
  EXPECT_EQ(read_text(config_file()), before);
}

// A once run whose pass fails ends with the pass's error and saves none of the pass's changes,
// except when the server rotated the token meanwhile: the old token is void, and only the
// saved new one lets the device in again.
TEST_F(AgentRun, AOnceRunWhosePassFailsSavesOnlyARotatedToken) {
  struct Row {
    std::string kind;
    bool saved;
  };
  for (const Row& row : {Row{"REFRESH_CONFIG", false}, Row{"ROTATE_TOKEN", true}}) {
    SCOPED_TRACE(row.kind);
    queue(row.kind);
    const std::string id = server_.commands().back().id;
    const std::string ack = "/api/v1/agent/commands/" + id + "/ack";
    server_.inject_fault({.path = ack, .delay = 2 * kHang});
    server_.inject_fault({.path = "/api/v1/agent/commands/" + id + "/complete",
                          .status = 500,
                          .body = R"({"error":"Completion refused."})"});
    const std::string old_token = server_.last_token();
    ProcessOptions run_options = agent_options();
    run_options.output_file = temp_.path() / "run.log";
    ChildProcess run(target().command("movarin-agent", {"run", "--once"}, run_options),
                     run_options);
    // The command brings settings that the start of the run did not see.
    ASSERT_TRUE(server_.wait_for_requests(ack, 1, kHang));
    const std::string before = read_text(config_file());
    devserver::RuntimeSettings runtime = server_.runtime();
    runtime.heartbeat_interval_seconds += 7;
    server_.set_runtime(runtime);
    server_.release_held_requests();
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(read_text(temp_.path() / "run.log"), "Error: Completion refused.\n");

    EXPECT_EQ(server_.last_token() != old_token, row.saved);
    if (row.saved) {
      const auto stored = nlohmann::json::parse(read_text(config_file()));
      EXPECT_EQ(stored["runtime"]["heartbeatIntervalSeconds"], runtime.heartbeat_interval_seconds);
    } else {
      EXPECT_EQ(read_text(config_file()), before);
    }
    server_.clear_requests();
    ProcessResult after = agent({"who-am-i"});
    ASSERT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(server_.requests().at(0).header("Authorization"), "Bearer " + server_.last_token());
  }
}

// The pass's error stays the run's; a save that fails after it is logged beside it.
TEST_F(AgentRun, AOnceRunLogsAFailedSaveOfTheTokenThatItsFailedPassRotated) {
  queue("ROTATE_TOKEN");
  const std::string rotate = "/api/v1/agent/token/rotate";
  server_.inject_fault({.path = rotate, .delay = 2 * kHang});
  server_.inject_fault(
      {.path = "/api/v1/agent/commands/" + server_.commands().at(0).id + "/complete",
       .status = 500,
       .body = R"({"error":"Completion refused."})"});
  ProcessOptions run_options = agent_options();
  run_options.output_file = temp_.path() / "run.log";
  ChildProcess run(bound_command({"run", "--once"}, run_options), run_options);
  ASSERT_TRUE(server_.wait_for_requests(rotate, 1, kHang));
  const std::string before = read_text(config_file());
  make_saves_fail();
  server_.release_held_requests();
  EXPECT_EQ(run.wait(), 1);
  let_saves_through();

  const std::string log = read_text(temp_.path() / "run.log");
  const std::string logged =
      " ERROR movarin_agent::runtime: unable to save the rotated device token: " +
      failed_save_error() + ": ";
  EXPECT_NE(log.find(logged), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("\nError: Completion refused.\n")) << log;
  EXPECT_EQ(read_text(config_file()), before);
}

TEST_F(AgentRun, ATokenRotatedElsewhereDuringTheRunIsTakenUpByItsClient) {
  // The identity reply is held back while a console rotation replaces the token; the run's
  // save after the reply keeps the new token, and its heartbeat and pass must carry it.
  const devserver::Device device = server_.devices().back();
  const nlohmann::json me = {{"ok", true},
                             {"device",
                              {{"id", device.id},
                               {"name", device.name},
                               {"status", "ONLINE"},
                               {"platform", "windows"},
                               {"version", "0.1.0"},
                               {"lastSeenAt", "2026-01-01T00:00:00Z"}}},
                             {"organization",
                              {{"id", "org_dev"},
                               {"name", "Movarin Development"},
                               {"slug", "movarin-dev"},
                               {"status", "ACTIVE"},
                               {"licenseStatus", "ACTIVE"}}},
                             {"runtime",
                              {{"heartbeatIntervalSeconds", 30},
                               {"analysisPollIntervalSeconds", 10},
                               {"deviceOfflineAfterMinutes", 5},
                               {"maxScreenshotBytes", 5242880},
                               {"supportedScreenshotMimeTypes", {"image/png"}}}},
                             {"serverTime", "2026-01-01T00:00:00Z"}};
  // The run's identity request is held until the rotation (a second process and its two
  // requests) has ended, however long that takes.
  server_.inject_fault(
      {.path = "/api/v1/agent/me", .delay = 2 * kHang, .status = 200, .body = me.dump()});
  server_.clear_requests();
  ChildProcess run(target().command("movarin-agent", {"run", "--once"}, agent_options()),
                   agent_options());
  const bool held = server_.wait_for_requests("/api/v1/agent/me", 1, kHang);
  const ProcessResult rotated = agent({"rotate-token"});
  server_.release_held_requests();
  ASSERT_TRUE(held);
  ASSERT_EQ(rotated.exit_code, 0) << rotated.err;
  EXPECT_EQ(run.wait(), 0);

  auto heartbeats = requests_to("/agent/heartbeat");
  ASSERT_EQ(heartbeats.size(), 1u);
  EXPECT_EQ(heartbeats[0].header("Authorization"), "Bearer " + server_.last_token());
  EXPECT_EQ(agent({"who-am-i"}).exit_code, 0);
}

TEST_F(AgentRun, TheContinuousRunKeepsHeartbeatingAfterAConsoleRotation) {
  // The loop knows the refusal by its status: a server may word it as it likes.
  server_.set_token_refusal("Unauthorized.");
  devserver::RuntimeSettings runtime = server_.runtime();
  runtime.heartbeat_interval_seconds = 5;
  runtime.analysis_poll_interval_seconds = 5;
  server_.set_runtime(runtime);
  server_.clear_requests();
  ProcessOptions run_options = agent_options();
  run_options.output_file = temp_.path() / "run.log";
  ChildProcess run(target().command("movarin-agent", {"run"}, run_options), run_options);
  ASSERT_TRUE(server_.wait_for_requests("/api/v1/agent/heartbeat", 1, kHang));

  ASSERT_EQ(agent({"rotate-token"}).exit_code, 0);
  const std::string rotated = "Bearer " + server_.last_token();
  // The first request after the rotation is refused with the old token and sent again with
  // the new one; every later one carries the new token from the start.
  const auto with_new_token = [&] {
    std::size_t count = 0;
    for (const auto& heartbeat : requests_to("/agent/heartbeat"))
      count += heartbeat.header("Authorization") == rotated ? 1 : 0;
    return count;
  };
  EXPECT_TRUE(while_running(run, [&] { return with_new_token() >= 2; }));

  // A restart command ends the run; the stored token is still the one the server holds.
  queue("RESTART_AGENT");
  EXPECT_EQ(run.wait(), 0);
  const std::string log = read_text(temp_.path() / "run.log");
  EXPECT_EQ(log.find("heartbeat failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("command polling failed"), std::string::npos) << log;
  server_.clear_requests();
  ASSERT_EQ(agent({"who-am-i"}).exit_code, 0);
  EXPECT_EQ(server_.requests().at(0).header("Authorization"), rotated);
}

// `register` with a second server while the loop runs against the first: the loop takes up
// the new registration whole and goes on against the second server. The file always holds
// one whole enrolment, and the first server never sees the second's token.
TEST_F(AgentRun, ARegistrationWithAnotherServerDuringTheRunIsTakenUpWhole) {
  devserver::RuntimeSettings runtime = server_.runtime();
  runtime.heartbeat_interval_seconds = 5;
  runtime.analysis_poll_interval_seconds = 5;
  server_.set_runtime(runtime);
  DevServer second;
  const devserver::Device first_device = server_.devices().back();
  server_.clear_requests();
  ConfigWatch watch(config_file());
  ProcessOptions run_options = agent_options();
  run_options.output_file = temp_.path() / "run.log";
  ChildProcess run(target().command("movarin-agent", {"run"}, run_options), run_options);
  ASSERT_TRUE(server_.wait_for_requests("/api/v1/agent/heartbeat", 1, kHang));

  ASSERT_NO_FATAL_FAILURE(enrol(second, "Back Office"));
  const devserver::Device second_device = second.devices().back();
  // Later heartbeats go where the file says.
  EXPECT_TRUE(while_running(run, [&] {
    return second.wait_for_requests("/api/v1/agent/heartbeat", 2, std::chrono::milliseconds(0));
  })) << read_text(temp_.path() / "run.log");
  ASSERT_TRUE(second.queue_command({.kind = "RESTART_AGENT"}));
  EXPECT_EQ(run.wait(), 0);
  watch.stop();

  const std::string log = read_text(temp_.path() / "run.log");
  EXPECT_NE(log.find("INFO movarin_agent::runtime: device was registered again meanwhile; "
                     "continuing as device Back Office in organization Movarin Development\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("failed"), std::string::npos) << log;
  EXPECT_EQ(bearer_tokens(server_), std::vector<std::string>{first_device.token});
  EXPECT_EQ(bearer_tokens(second), std::vector<std::string>{second_device.token});
  const auto saves = watch.seen();
  ASSERT_FALSE(saves.empty());
  for (const auto& seen : saves) {
    const bool first = seen.server_url == server_.url() + "/";
    EXPECT_EQ(seen.device_id, first ? first_device.id : second_device.id) << seen.server_url;
    EXPECT_EQ(seen.device_name, first ? "Front Desk" : "Back Office") << seen.server_url;
  }
  EXPECT_EQ(saves.back().server_url, second.url() + "/");
  for (const auto& seen : saves) {
    std::cout << "config.json held: " << seen.server_url << " " << seen.device_id << " "
              << seen.device_name << "\n";
  }

  // The file's token is the second server's.
  second.clear_requests();
  ProcessResult after = agent({"who-am-i"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.out.substr(0, after.out.find('\n')),
            "Device: Back Office (" + second_device.id + ")");
  EXPECT_EQ(bearer_tokens(second), std::vector<std::string>{second_device.token});
}

// `register` with a second server while a ROTATE_TOKEN of the first is held: the rotation's
// save keeps that registration, and the pass ends there, its completion unsent, since the
// record's token is now the second server's. The once run ends with that; the continuous run
// goes on against the second server.
TEST_F(AgentRun, ARegistrationMadeDuringARotationStandsAndEndsThePass) {
  struct Row {
    std::vector<std::string> args;
    int exit_code;
  };
  for (const Row& row : {Row{{"run", "--once"}, 1}, Row{{"run"}, 0}}) {
    SCOPED_TRACE(row.args.size() == 2 ? "run --once" : "run");
    DevServer first;
    DevServer second;
    // The continuous run's periods come from the first server; its next heartbeat comes soon.
    devserver::RuntimeSettings runtime = first.runtime();
    runtime.heartbeat_interval_seconds = 5;
    first.set_runtime(runtime);
    ASSERT_NO_FATAL_FAILURE(enrol(first));
    const auto rotation = first.queue_command({.kind = "ROTATE_TOKEN"});
    ASSERT_TRUE(rotation);
    const std::string rotate = "/api/v1/agent/token/rotate";
    first.inject_fault({.path = rotate, .delay = 2 * kHang});
    first.clear_requests();
    ProcessOptions run_options = agent_options();
    run_options.output_file = temp_.path() / "run.log";
    ChildProcess run(target().command("movarin-agent", row.args, run_options), run_options);
    ASSERT_TRUE(first.wait_for_requests(rotate, 1, kHang));
    ASSERT_NO_FATAL_FAILURE(enrol(second, "Back Office"));
    const devserver::Device second_device = second.devices().back();
    second.clear_requests();
    first.release_held_requests();
    if (row.exit_code == 0) {
      EXPECT_TRUE(while_running(run, [&] {
        return second.wait_for_requests("/api/v1/agent/heartbeat", 1, std::chrono::milliseconds(0));
      })) << read_text(temp_.path() / "run.log");
      ASSERT_TRUE(second.queue_command({.kind = "RESTART_AGENT"}));
    }
    EXPECT_EQ(run.wait(), row.exit_code);

    const std::string log = read_text(temp_.path() / "run.log");
    const std::string error =
        "The device was registered again while its token was rotated; that registration is kept "
        "and the rotated token is not saved.";
    EXPECT_NE(log.find(row.exit_code == 0
                           ? "WARN movarin_agent::runtime: command polling failed: " + error + "\n"
                           : "Error: " + error + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("INFO movarin_agent::runtime: device was registered again meanwhile; "
                       "continuing as device Back Office in organization Movarin Development\n"),
              std::string::npos)
        << log;
    // Nothing of the first server's command was completed, and it never saw the second's token.
    for (const auto& request : first.requests())
      EXPECT_EQ(request.path.find("/complete"), std::string::npos) << request.path;
    EXPECT_EQ(first.commands().at(0).status, "ACKNOWLEDGED");
    for (const std::string& token : bearer_tokens(first)) EXPECT_NE(token, second_device.token);
    for (const std::string& token : bearer_tokens(second)) EXPECT_EQ(token, second_device.token);
    ProcessResult after = agent({"who-am-i"});
    ASSERT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(after.out.substr(0, after.out.find('\n')),
              "Device: Back Office (" + second_device.id + ")");
  }
}

// Line breaks, escape sequences and bidirectional overrides from the server are escaped in
// log lines, so that the server cannot forge a line or reverse the rest of one; the
// completion still reports the text as it came.
TEST_F(AgentRun, ServerTextNeverForgesALogLine) {
  const std::string message =
      "hi\r\n2026-01-01T00:00:00.000000Z ERROR forged\x1b[2J\u202egpj.exe\u2066";
  queue("DISPLAY_MESSAGE", {{"message", message}});
  queue("reboot\nnow");
  ProcessResult result = agent({"run", "--once"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find(" WARN movarin_agent::runtime: DISPLAY_MESSAGE command: "
                            "hi\\r\\n2026-01-01T00:00:00.000000Z ERROR "
                            "forged\\u{1b}[2J\\u{202e}gpj.exe\\u{2066}\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(" failed: Unsupported device command kind: reboot\\nnow\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("\n2026-01-01T"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('\r'), std::string::npos);

  auto completions = requests_to("/complete");
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(completions[0].body)["result"]["message"], message);
}

TEST_F(AgentRun, AFailedAcknowledgementStopsTheBatch) {
  queue("DISPLAY_MESSAGE");
  queue("DISPLAY_MESSAGE");
  queue("DISPLAY_MESSAGE");
  const auto commands = server_.commands();
  server_.inject_fault({.path = "/api/v1/agent/commands/" + commands[1].id + "/ack",
                        .status = 409,
                        .body = R"({"error":"Command was already acknowledged."})"});
  ProcessResult result = agent({"run", "--once"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: Command was already acknowledged.\n");
  auto after = server_.commands();
  EXPECT_EQ(after[0].status, "COMPLETED");
  EXPECT_EQ(after[1].status, "PENDING");
  EXPECT_EQ(after[2].status, "PENDING");
  EXPECT_TRUE(requests_to(commands[2].id).empty());
}

// The development server keeps payloads as nlohmann values, which cannot hold these numbers:
// the listing is sent as text, with the commands that the server did queue.
TEST_F(AgentRun, PayloadsWithNumbersBeyondADoubleAreCarriedOut) {
  const std::string huge_integer = "1" + std::string(400, '0');
  const std::vector<std::string> payloads = {
      R"({"message":"Numbers ahead","size":1e400,"list":[-1e309,)" + huge_integer + "]}",
      "1e400",
      "-1e309",
      huge_integer,
      R"([[1e400],{"message":-1e309}])",
  };
  for (std::size_t i = 0; i < payloads.size(); ++i) queue("DISPLAY_MESSAGE");
  const auto commands = server_.commands();
  std::string listing = R"({"ok":true,"commands":[)";
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    if (i > 0) listing += ",";
    listing += R"({"id":")" + commands[i].id +
               R"(","kind":"DISPLAY_MESSAGE","status":"PENDING","summary":null,"payload":)" +
               payloads[i] + R"(,"createdAt":")" + commands[i].created_at + R"(","updatedAt":")" +
               commands[i].updated_at +
               R"(","acknowledgedAt":null,"completedAt":null,"failedAt":null,"errorMessage":null})";
  }
  listing += "]}";
  server_.inject_fault(
      {.path = "/api/v1/agent/commands", .method = "GET", .status = 200, .body = listing});
  server_.clear_requests();

  ProcessResult result = agent({"run", "--once"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(
      result.out.find(" WARN movarin_agent::runtime: DISPLAY_MESSAGE command: Numbers ahead\n"),
      std::string::npos)
      << result.out;

  std::vector<std::string> paths;
  for (const auto& request : server_.requests())
    paths.push_back(request.method + " " + request.path +
                    (request.query.empty() ? "" : "?" + request.query));
  std::vector<std::string> expected = {"GET /api/v1/agent/me", "POST /api/v1/agent/heartbeat",
                                       "GET /api/v1/agent/commands?status=PENDING&limit=10"};
  for (const auto& command : commands) {
    expected.push_back("POST /api/v1/agent/commands/" + command.id + "/ack");
    expected.push_back("POST /api/v1/agent/commands/" + command.id + "/complete");
  }
  EXPECT_EQ(paths, expected);
  const auto completions = requests_to("/complete");
  ASSERT_EQ(completions.size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const std::string message = i == 0 ? "Numbers ahead" : "Operator message received.";
    EXPECT_EQ(completions[i].body,
              R"({"errorMessage":null,"result":{"channel":"stdout","displayed":true,"message":")" +
                  message + R"("},"success":true})")
        << payloads[i];
  }
  for (const auto& command : server_.commands()) EXPECT_EQ(command.status, "COMPLETED");
}

TEST_F(AgentRun, UnreachableServerSavesNothing) {
  const std::string saved = read_text(config_file());
  server_.inject_fault({.path = "/api/v1/agent/me", .drop = true});
  ProcessResult result = agent({"run", "--once"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("Error: Unable to query agent identity.\n\nCaused by:\n"))
      << result.err;
  EXPECT_TRUE(requests_to("/heartbeat").empty());
  EXPECT_EQ(read_text(config_file()), saved);
}

TEST_F(AgentRun, ARestartCommandEndsTheContinuousRun) {
  queue("RESTART_AGENT");
  ProcessResult result = agent({"run"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("INFO movarin_agent::runtime: Movarin agent running for device Front "
                            "Desk in organization Movarin Development\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("INFO movarin_agent::runtime: agent restart requested by control "
                            "command; stopping loop\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(server_.commands()[0].status, "COMPLETED");
}

// Whether the process has a handler for SIGINT, as the kernel lists them.
bool catches_interrupt(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
    }
  }
  return false;
}

TEST_F(AgentRun, CtrlCStopsTheContinuousRunAndFirstTicksComeInVaryingOrder) {
  if (target().windows()) GTEST_SKIP() << "Ctrl-C cannot be sent to a program under Wine from here";
  // The rotation starts at one of its three branches at random, and the heartbeat comes first
  // from two of them: a run sends the command list first one time in three. Forty runs all
  // starting with the heartbeat happen once in some ten million tries; twelve did once in 130.
  // The loop ends as soon as both orders were seen, after three runs on average.
  std::set<std::string> orders;
  for (int attempt = 0; attempt < 40 && orders.size() < 2; ++attempt) {
    server_.clear_requests();
    ProcessOptions run_options = agent_options();
    run_options.output_file = temp_.path() / "run.log";
    ChildProcess run(target().command("movarin-agent", {"run"}, run_options), run_options);
    ASSERT_TRUE(server_.wait_for_requests("/api/v1/agent/heartbeat", 1, kHang));
    ASSERT_TRUE(server_.wait_for_requests("/api/v1/agent/commands", 1, kHang));
    // The listener is installed when the loop next waits, right after the first two ticks:
    // until then Ctrl-C would end the program as it ends any.
    ASSERT_TRUE(while_running(run, [&] { return catches_interrupt(run.pid()); }))
        << read_text(temp_.path() / "run.log");
    run.interrupt();
    ASSERT_EQ(run.wait(), 0);
    EXPECT_NE(read_text(temp_.path() / "run.log")
                  .find("INFO movarin_agent::runtime: received shutdown signal, stopping agent\n"),
              std::string::npos);
    auto requests = server_.requests();
    ASSERT_GE(requests.size(), 3u);
    orders.insert(requests[1].path);  // after /agent/me: the heartbeat or the command list first
  }
  EXPECT_EQ(orders.size(), 2u);
}

// Someone else's process that keeps the agent's lock holds no command up for long: each waits
// a short while for the lock and then saves without it. `who-am-i` and `run --once` end, and
// the continuous `run` ends at Ctrl-C.
TEST_F(AgentRun, ALockKeptByAnotherProcessHoldsNoCommandUp) {
  using std::chrono::steady_clock;
  const auto milliseconds = [](steady_clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::unique_ptr<ChildProcess> holder = hold_agent_lock();
  if (!holder) GTEST_SKIP() << "only root can run a process as another account";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"who-am-i"}, std::vector<std::string>{"run", "--once"}}) {
    const auto started = steady_clock::now();
    ProcessResult result = agent(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::printf("%s with the lock kept elsewhere: %lld ms\n", args[0].c_str(),
                milliseconds(steady_clock::now() - started));
  }

  if (target().windows()) return;  // Ctrl-C cannot be sent to a program under Wine from here
  server_.clear_requests();
  ProcessOptions run_options = agent_options();
  run_options.output_file = temp_.path() / "run.log";
  const auto started = steady_clock::now();
  ChildProcess run(target().command("movarin-agent", {"run"}, run_options), run_options);
  ASSERT_TRUE(server_.wait_for_requests("/api/v1/agent/heartbeat", 1, kHang));
  ASSERT_TRUE(server_.wait_for_requests("/api/v1/agent/commands", 1, kHang));
  ASSERT_TRUE(while_running(run, [&] { return catches_interrupt(run.pid()); }))
      << read_text(temp_.path() / "run.log");
  const auto listening = steady_clock::now();
  run.interrupt();
  EXPECT_EQ(run.wait(), 0) << read_text(temp_.path() / "run.log");
  std::printf(
      "run with the lock kept elsewhere: %lld ms to its first passes, %lld ms from "
      "Ctrl-C to its end\n",
      milliseconds(listening - started), milliseconds(steady_clock::now() - listening));
}

}  // namespace
}  // namespace movarin::testing

namespace movarin::testing {
namespace {

class UpdateCommands : public AgentRun {};

TEST_F(UpdateCommands, CheckReportsTheRelease) {
  ProcessResult none = agent({"update", "check"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "No Windows release is configured on the Movarin backend.\n");

  auto release = server_.set_release({.version = "0.2.0",
                                      .channel = "beta",
                                      .mandatory = true,
                                      .installer = devserver::make_installer_bytes(64)});
  ProcessResult available = agent({"update", "check"});
  ASSERT_EQ(available.exit_code, 0) << available.err;
  EXPECT_EQ(
      available.out,
      "Current: 0.1.0\nLatest: 0.2.0 [beta]\nStatus: update available (mandatory)\nInstaller: " +
          *release.installer_url + "\n");
  EXPECT_EQ(server_.requests().back().query, "currentVersion=0.1.0");
}

TEST_F(UpdateCommands, AnInstallerAddressWithLineBreaksStaysOnItsLine) {
  const std::string url = server_.url() + "/downloads/x\r\nError: forged";
  server_.set_release(
      {.version = "2.0.0", .installer = devserver::make_installer_bytes(64), .installer_url = url});
  ProcessResult result = agent({"update", "install"});
  EXPECT_EQ(result.exit_code, 1);
  const std::string shown = server_.url() + "/downloads/x\\r\\nError: forged";
  const std::string first = result.err.substr(0, result.err.find('\n'));
  EXPECT_TRUE(first == "Error: Unable to download Movarin installer from " + shown ||
              first == "Error: Movarin installer download failed for " + shown)
      << result.err;
  EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("\nError: forged"), std::string::npos) << result.err;
}

// The download goes to disk as it arrives, up to its own limit and exactly as long as
// announced; what cannot be read whole is never kept, under its name or any other.
TEST_F(UpdateCommands, ADownloadPastItsLimitOrShortOfItsLengthIsNotKept) {
  server_.set_release({.version = "2.0.0", .installer = devserver::make_installer_bytes(64)});
  const std::string path = "/downloads/MovarinSetup-2.0.0.exe";
  const std::string cannot_read =
      "Error: Unable to read downloaded Movarin installer bytes.\n\nCaused by:\n    ";
  struct Case {
    std::string what;
    devserver::Fault fault;
    std::string cause;  // empty: the transport's own text
  };
  const std::vector<Case> cases = {
      {"endless",
       {.path = path, .status = 200, .endless = true},
       "body exceeds the limit of 268435456 bytes\n"},
      {"announced too long",
       {.path = path, .status = 200, .body_size = 1ull << 40},
       "body of 1099511627776 bytes announced, over the limit of 268435456 bytes\n"},
      {"shorter than announced",
       {.path = path,
        .raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789"},
       ""},
  };
  ProcessOptions options = agent_options();
  options.env["TMPDIR"] = path_text(temp_.path());
  const auto updates = temp_.path() / "Movarin" / "updates";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.inject_fault(c.fault);
    ProcessResult result = target().run("movarin-agent", {"update", "install"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with(cannot_read)) << result.err;
    if (!c.cause.empty()) {
      EXPECT_EQ(result.err, cannot_read + c.cause);
    }
    // Wine keeps its own temporary folder, whatever TMPDIR says.
    if (!target().windows()) {
      EXPECT_TRUE(std::filesystem::is_empty(updates));
    }
  }
}

// What stands at the download's partial name is removed only where that touches nothing it
// names, and otherwise left where it is while the download is written beside it: no file is
// lost or written through, and the update is installed whatever stands there.
TEST_F(UpdateCommands, AnEntryAtThePartialNameNeitherLosesAFileNorBlocksTheUpdate) {
  namespace fs = std::filesystem;
  const bool windows = target().windows();
  struct Plant {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
    bool stays;  // still there after the update
  };
  const std::vector<Plant> plants = {
      {"file of an interrupted download",
       [](const fs::path& at, const fs::path&) { write_text(at, "half an installer"); }, false},
      // Under Wine a handle on a link to a Unix file stands for that file: removing the link
      // through it would remove the file, so the link is left alone.
      {"link to another file",
       [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }, windows},
      {"link to nowhere",
       [](const fs::path& at, const fs::path& victim) {
         fs::create_symlink(victim.parent_path() / "gone", at);
       },
       windows},
      {"hard link to another file",
       [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }, false},
      // Wine leaves a FIFO where it is too.
      {"FIFO",
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       windows},
      {"empty folder", [](const fs::path& at, const fs::path&) { fs::create_directories(at); },
       true},
      {"folder with a file in it",
       [](const fs::path& at, const fs::path&) { write_text(at / "kept", "kept"); }, true},
  };
  const std::string installer = read_text(target().program_file("test_installer"));
  ASSERT_FALSE(installer.empty());
  const auto release = server_.set_release({.version = "2.0.0", .installer = installer});
  const fs::path updates = temp_.path() / "Movarin" / "updates";
  const fs::path setup = updates / "MovarinSetup-2.0.0.exe";
  const fs::path partial = updates / "MovarinSetup-2.0.0.exe.partial";
  const fs::path victim = temp_.path() / "victim.txt";
  const fs::path log = temp_.path() / "installer.log";
  ProcessOptions options = agent_options();
  if (windows) {
    options.env["TMP"] = target().native(temp_.path());
    options.env["TEMP"] = target().native(temp_.path());
  } else {
    options.env["TMPDIR"] = path_text(temp_.path());
  }
  options.env["MOVARIN_TEST_INSTALLER_LOG"] = target().native(log);
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    std::error_code ignored;
    fs::remove_all(updates, ignored);
    fs::remove(temp_.path() / "gone", ignored);
    for (const char* suffix : {"", ".go", ".done"}) fs::remove(path_text(log) + suffix, ignored);
    fs::create_directories(updates);
    write_text(victim, "victim");
    ASSERT_NO_FATAL_FAILURE(p.plant(partial, victim));
    const auto before = fs::symlink_status(partial).type();
    // The installer that is started ends at once: it holds the agent's standard output,
    // which the run reads to its end.
    write_text(path_text(log) + ".go", "");

    ProcessResult result = target().run("movarin-agent", {"update", "install"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "Launched Movarin installer for update 0.1.0 -> 2.0.0 from " +
                              *release.installer_url + ".\n");
    EXPECT_EQ(read_text(setup), installer);
    EXPECT_EQ(read_text(victim), "victim");
    EXPECT_FALSE(fs::exists(temp_.path() / "gone"));
    EXPECT_EQ(fs::symlink_status(partial).type(), p.stays ? before : fs::file_type::not_found);
    if (fs::is_directory(fs::symlink_status(partial))) {
      EXPECT_EQ(fs::exists(partial / "kept"), std::string_view(p.what) != "empty folder");
    }
    std::vector<std::string> strays;
    for (const auto& entry : fs::directory_iterator(updates)) {
      if (entry.path() != setup && entry.path() != partial) {
        strays.push_back(path_text(entry.path().filename()));
      }
    }
    EXPECT_EQ(strays, std::vector<std::string>{});
    EXPECT_TRUE(eventually([&] { return fs::exists(path_text(log) + ".done"); }));
  }
}

TEST_F(UpdateCommands, InstallWithoutAnUpdateFails) {
  server_.set_release({.version = "0.1.0", .installer = devserver::make_installer_bytes(64)});
  ProcessResult result = agent({"update", "install"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: This device is already on the latest Movarin release.\n");
  EXPECT_TRUE(requests_to("/downloads/").empty());
}

}  // namespace
}  // namespace movarin::testing

namespace movarin::testing {
namespace {

TEST_F(UpdateCommands, AFailedInstallationReportsThePathAsTheSystemWritesIt) {
  if (target().windows()) GTEST_SKIP() << "Wine sets the temporary folder of its own";
  server_.set_release({.version = "2.0.0", .installer = devserver::make_installer_bytes(64)});
  const auto installer = temp_.path() / "Jo Doe" / "Movarin" / "updates" / "MovarinSetup-2.0.0.exe";
  std::filesystem::create_directories(installer);  // a folder where the file would be
  ASSERT_TRUE(server_.queue_command({.kind = "INSTALL_UPDATE"}));
  ProcessOptions options = agent_options();
  options.env["TMPDIR"] = path_text(temp_.path() / "Jo Doe");
  ProcessResult result = target().run("movarin-agent", {"run", "--once"}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto completions = requests_to("/complete");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].body, R"({"errorMessage":"Unable to read cached installer )" +
                                     path_text(installer) + R"(","result":null,"success":false})");
}

TEST_F(UpdateCommands, InstallSilentlyPrintsTheLaunchAndLeavesTheInstallerRunning) {
  if (target().windows()) GTEST_SKIP() << "the stand-in installer is a Linux program";
  auto release = server_.set_release(
      {.version = "2.0.0",
       .installer = read_text(std::filesystem::path(MOVARIN_BIN_DIR) / "test_installer")});
  const auto log = temp_.path() / "installer.log";
  ProcessOptions options = agent_options();
  options.env["TMPDIR"] = path_text(temp_.path());
  options.env["MOVARIN_TEST_INSTALLER_LOG"] = path_text(log);
  ProcessResult result = target().run("movarin-agent", {"update", "install", "--silent"}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Launched Movarin installer for update 0.1.0 -> 2.0.0 from " +
                            *release.installer_url + ".\n");
  EXPECT_FALSE(std::filesystem::exists(path_text(log) + ".done"));  // still running after we exited
  write_text(path_text(log) + ".go", "");
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(path_text(log) + ".done"); }));
  EXPECT_EQ(read_text(log), "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/NOCANCEL\n/SP-\n");
  EXPECT_TRUE(
      std::filesystem::exists(temp_.path() / "Movarin" / "updates" / "MovarinSetup-2.0.0.exe"));
}

// Bytes beyond the announced length are not the installer: the file holds exactly what was
// announced, and that is what is checked and started.
TEST_F(UpdateCommands, BytesBeyondTheAnnouncedLengthAreNotTheInstaller) {
  if (target().windows()) GTEST_SKIP() << "the stand-in installer is a Linux program";
  const std::string installer =
      read_text(std::filesystem::path(MOVARIN_BIN_DIR) / "test_installer");
  server_.set_release({.version = "2.0.0", .installer = installer});
  server_.inject_fault(
      {.path = "/downloads/MovarinSetup-2.0.0.exe",
       .raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(installer.size()) +
              "\r\nConnection: close\r\n\r\n" + installer + "trailing bytes"});
  const auto log = temp_.path() / "installer.log";
  ProcessOptions options = agent_options();
  options.env["TMPDIR"] = path_text(temp_.path());
  options.env["MOVARIN_TEST_INSTALLER_LOG"] = path_text(log);
  ProcessResult result = target().run("movarin-agent", {"update", "install"}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_text(temp_.path() / "Movarin" / "updates" / "MovarinSetup-2.0.0.exe"), installer);
}

// An installer started from the handle it was checked through runs even when it is a script,
// which its interpreter opens again by name after the start; one that cannot start at all
// is reported, never announced as launched.
TEST_F(UpdateCommands, AScriptInstallerRunsAndOneThatCannotStartIsReported) {
  if (target().windows()) GTEST_SKIP() << "scripts are Linux installers";
  const auto log = temp_.path() / "script.log";
  ProcessOptions options = agent_options();
  options.env["TMPDIR"] = path_text(temp_.path());
  options.env["MOVARIN_TEST_INSTALLER_LOG"] = path_text(log);
  const auto release = server_.set_release(
      {.version = "3.0.0",
       .installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$MOVARIN_TEST_INSTALLER_LOG.tmp\"\n"
                    "mv \"$MOVARIN_TEST_INSTALLER_LOG.tmp\" \"$MOVARIN_TEST_INSTALLER_LOG\"\n"});
  ProcessResult result = target().run("movarin-agent", {"update", "install", "--silent"}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Launched Movarin installer for update 0.1.0 -> 3.0.0 from " +
                            *release.installer_url + ".\n");
  // The installer runs on after the agent has returned; its log appears when it is done.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(log); }));
  EXPECT_EQ(read_text(log), "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/NOCANCEL\n/SP-\n");

  server_.set_release({.version = "4.0.0", .installer = "#!/nonexistent/interpreter\n"});
  ProcessResult broken = target().run("movarin-agent", {"update", "install"}, options);
  EXPECT_EQ(broken.exit_code, 1);
  const auto path = temp_.path() / "Movarin" / "updates" / "MovarinSetup-4.0.0.exe";
  EXPECT_EQ(broken.err, "Error: Unable to launch installer " + path_text(path) +
                            "\n\nCaused by:\n    No such file or directory (os error 2)\n");
  EXPECT_EQ(broken.out, "");
}

}  // namespace
}  // namespace movarin::testing
