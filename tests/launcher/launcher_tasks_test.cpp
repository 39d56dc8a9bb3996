// The launcher's background tasks against the development server, in this process.
#include "launcher/launcher_tasks.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "core/text.h"
#include "devserver.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace movarin {
namespace {

using namespace std::chrono_literals;

class LauncherTasksTest : public ::testing::Test {
 protected:
  // PROGRAMDATA points into the temporary directory, so the tasks and load_agent_config read and
  // write the agent configuration there. Members are destroyed in reverse order of declaration:
  // env_ first, then temp_, then server_.
  LauncherTasksTest() { env_.set("PROGRAMDATA", path_text(temp_.path())); }

  std::filesystem::path config_file() const {
    // This is the path the failure messages quote and the tests check for existence.
    return temp_.path() / "Movarin" / "agent" / "config.json";
  }

  // Runs the task on this thread and returns its one message.
  template <class Task>
  LauncherTaskResult run(Task task) {
    // The sender goes into the task by move, and the receiver stays here to read what the task
    // sent.
    auto [sender, receiver] = LauncherTaskChannel::create();
    task(std::move(sender));
    LauncherTaskResult result;
    // The first read must find the result. The second must report Disconnected rather than a
    // value, because the sender was moved into the task. That shows the task sent one message and
    // no more.
    EXPECT_EQ(receiver.try_receive(result), ReceiveStatus::Value);
    LauncherTaskResult none;
    EXPECT_EQ(receiver.try_receive(none), ReceiveStatus::Disconnected) << "exactly one message";
    return result;
  }

  LauncherTaskResult register_device(std::string url, std::string name = "Desk 7") {
    return run([&](LauncherTaskSender sender) {
      // An empty stop token is passed, so the task runs to its end.
      register_device_task(std::move(sender), std::move(url),
                           std::string(devserver::kDefaultActivationCode), std::move(name), {});
    });
  }

  devserver::DevServer server_;
  testing::TempDir temp_;
  testing::ScopedEnv env_;
};

TEST_F(LauncherTasksTest, RegisterRefreshAndSyncReportTheSavedConfiguration) {
  // The URL ends in a slash, and the saved server_url keeps it exactly as given.
  const LauncherTaskResult registered = register_device(server_.url() + "/");
  ASSERT_TRUE(std::holds_alternative<LauncherTaskSuccess>(registered));
  const auto& success = std::get<LauncherTaskSuccess>(registered);
  EXPECT_EQ(success.status_text, "Registered 'Desk 7' for organization 'Movarin Development'.");
  EXPECT_EQ(success.config.server_url, server_.url() + "/");
  auto stored = load_agent_config();
  ASSERT_TRUE(stored) << stored.error().chain_text();
  // The token on disk must be the one the dev server issued last, at registration.
  EXPECT_EQ(stored->device_token, server_.last_token());

  // Refresh and sync read the configuration that this registration saved, so the test depends on
  // this order.
  const LauncherTaskResult refreshed =
      run([](LauncherTaskSender sender) { refresh_device_task(std::move(sender), {}); });
  ASSERT_TRUE(std::holds_alternative<LauncherTaskSuccess>(refreshed));
  EXPECT_EQ(std::get<LauncherTaskSuccess>(refreshed).status_text,
            "Device 'Desk 7' is synced with organization 'Movarin Development'.");

  // Earlier requests are cleared so that only the ones from Sync Now are counted below.
  server_.clear_requests();
  const LauncherTaskResult synced =
      run([](LauncherTaskSender sender) { sync_now_task(std::move(sender), {}); });
  ASSERT_TRUE(std::holds_alternative<LauncherTaskSuccess>(synced));
  EXPECT_EQ(std::get<LauncherTaskSuccess>(synced).status_text,
            "Heartbeat and command sync finished successfully.");
  std::size_t heartbeats = 0;
  std::size_t command_lists = 0;
  for (const auto& request : server_.requests()) {
    // Each comparison adds 1 when it is true and 0 when it is false.
    heartbeats += request.path == "/api/v1/agent/heartbeat";
    command_lists += request.path == "/api/v1/agent/commands";
  }
  EXPECT_EQ(heartbeats, 1u);
  EXPECT_EQ(command_lists, 1u);
}

TEST_F(LauncherTasksTest, FailuresSendTheOutermostMessageAndSaveNothing) {
  // Nothing has been registered yet, so both tasks fail when they read config.json and report the
  // path in quotes.
  const LauncherTaskResult refreshed =
      run([](LauncherTaskSender sender) { refresh_device_task(std::move(sender), {}); });
  ASSERT_TRUE(std::holds_alternative<LauncherTaskFailure>(refreshed));
  EXPECT_EQ(std::get<LauncherTaskFailure>(refreshed).error_text,
            "Unable to read " + quote(path_text(config_file())));
  const LauncherTaskResult synced =
      run([](LauncherTaskSender sender) { sync_now_task(std::move(sender), {}); });
  EXPECT_EQ(std::get<LauncherTaskFailure>(synced).error_text,
            "Unable to read " + quote(path_text(config_file())));

  // Accepted by the server, then the identity refresh fails: config.json stays unwritten.
  server_.inject_fault({.path = "/api/v1/agent/me", .drop = true});
  const LauncherTaskResult registered = register_device(server_.url());
  ASSERT_TRUE(std::holds_alternative<LauncherTaskFailure>(registered));
  EXPECT_EQ(std::get<LauncherTaskFailure>(registered).error_text,
            "Unable to query agent identity.");
  EXPECT_EQ(server_.devices().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

// Refresh Device whose identity request to the first server is held while the machine is
// registered with a second one: its save leaves that registration as it is, and the window
// is shown the device as it is now enrolled.
TEST_F(LauncherTasksTest, ARefreshOverlappingARegistrationLeavesTheNewOneStanding) {
  ASSERT_TRUE(std::holds_alternative<LauncherTaskSuccess>(register_device(server_.url() + "/")));
  devserver::DevServer second;
  // The identity request to the first server is held for twice the hang bound, so the refresh
  // waits there.
  server_.inject_fault({.path = "/api/v1/agent/me", .delay = 2 * testing::kHang});
  server_.clear_requests();
  auto [sender, receiver] = LauncherTaskChannel::create();
  std::thread task(
      [sender = std::move(sender)]() mutable { refresh_device_task(std::move(sender), {}); });
  // Registering with the second server waits until the refresh is held at /me, which makes the two
  // overlap in a fixed order.
  ASSERT_TRUE(server_.wait_for_requests("/api/v1/agent/me", 1, testing::kHang));
  ASSERT_TRUE(
      std::holds_alternative<LauncherTaskSuccess>(register_device(second.url(), "Back Office")));
  // This is a snapshot of the second registration, taken before the held refresh can resume.
  const StoredAgentConfig registered = load_agent_config().value();
  // Once released, the refresh finishes. Its message and its save must both reflect the second
  // registration, not the first server it queried.
  server_.release_held_requests();
  task.join();

  LauncherTaskResult result;
  ASSERT_EQ(receiver.try_receive(result), ReceiveStatus::Value);
  ASSERT_TRUE(std::holds_alternative<LauncherTaskSuccess>(result));
  const auto& success = std::get<LauncherTaskSuccess>(result);
  EXPECT_EQ(success.status_text,
            "Device 'Back Office' is synced with organization 'Movarin Development'.");
  EXPECT_EQ(success.config, registered);
  auto stored = load_agent_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, registered);
  EXPECT_EQ(stored->server_url, second.url());
  EXPECT_EQ(stored->device_token, second.last_token());
}

// Run Sync Now whose pass rotates the token and is then held at the next command's
// acknowledgement: the rotated token is on disk already, as a process ended there would leave
// it, and the refused acknowledgement fails the task by its message.
TEST_F(LauncherTasksTest, SyncNowSavesARotatedTokenBeforeTheRestOfItsPass) {
  ASSERT_TRUE(std::holds_alternative<LauncherTaskSuccess>(register_device(server_.url() + "/")));
  const std::string enrolled = server_.last_token();
  // Commands are queued in order: first the rotation, then a message command whose acknowledgement
  // is held and then answered with status 500.
  ASSERT_TRUE(server_.queue_command({.kind = "ROTATE_TOKEN"}));
  const auto next = server_.queue_command({.kind = "DISPLAY_MESSAGE"});
  ASSERT_TRUE(next);
  const std::string ack = "/api/v1/agent/commands/" + next->id + "/ack";
  // The "error" field of this body is what the task is expected to report as its failure text.
  server_.inject_fault({.path = ack,
                        .delay = 2 * testing::kHang,
                        .status = 500,
                        .body = R"({"error":"Acknowledgement refused."})"});
  auto [sender, receiver] = LauncherTaskChannel::create();
  std::thread task(
      [sender = std::move(sender)]() mutable { sync_now_task(std::move(sender), {}); });
  // When the acknowledgement request arrives, the rotation has already been handled. The disk is
  // checked while the task is still held.
  ASSERT_TRUE(server_.wait_for_requests(ack, 1, testing::kHang));
  const std::string rotated = server_.last_token();
  EXPECT_NE(rotated, enrolled);
  EXPECT_EQ(load_agent_config().value().device_token, rotated);
  server_.release_held_requests();
  task.join();

  LauncherTaskResult result;
  ASSERT_EQ(receiver.try_receive(result), ReceiveStatus::Value);
  ASSERT_TRUE(std::holds_alternative<LauncherTaskFailure>(result));
  EXPECT_EQ(std::get<LauncherTaskFailure>(result).error_text, "Acknowledgement refused.");
  // The failure later in the pass leaves the rotated token on disk.
  EXPECT_EQ(load_agent_config().value().device_token, rotated);
}

TEST_F(LauncherTasksTest, TheRuntimesStopEndsAHeldRequestWithoutAMessage) {
  // Held far beyond the bound of a hang: only the stop ends the task in time.
  server_.inject_fault({.path = "/api/v1/agent/register", .delay = 2 * testing::kHang});
  auto [sender, receiver] = LauncherTaskChannel::create();
  // The stop source is captured by reference, and the thread is joined before the source goes out
  // of scope.
  std::stop_source stop;
  std::thread task([&, sender = std::move(sender)]() mutable {
    register_device_task(std::move(sender), server_.url(),
                         std::string(devserver::kDefaultActivationCode), "Desk 7",
                         stop.get_token());
  });
  // The stop is requested only after the register request is being held, so it ends a request that
  // is in flight.
  ASSERT_TRUE(server_.wait_for_requests("/api/v1/agent/register", 1, testing::kHang));
  // Timing starts at the stop request. The held delay is 2 × kHang, so finishing under kHang shows
  // the stop ended the task.
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  task.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, testing::kHang);
  LauncherTaskResult result;
  // A stopped task sends no result, so the receiver sees only that the sender is gone.
  EXPECT_EQ(receiver.try_receive(result), ReceiveStatus::Disconnected);
  // Registration never completed, so no configuration was saved.
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

}  // namespace
}  // namespace movarin
