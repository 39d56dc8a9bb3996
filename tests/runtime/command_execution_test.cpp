// The message that DISPLAY_MESSAGE takes from its payload, whatever shape the payload has.
#include "runtime/command_execution.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/fake_http.h"
#include "support/temp_dir.h"

namespace movarin {
namespace {

TEST(CommandExecutionTest, DisplayMessageTakesOnlyAStringMember) {
  const std::string huge_integer = "1" + std::string(400, '0');
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "Operator message received."},
      {R"({"message":"Hello"})", "Hello"},
      {R"({"message":""})", ""},
      {R"({"message":"Hello","size":1e400,"list":[-1e309,)" + huge_integer + "]}", "Hello"},
      {R"({"message":1e400})", "Operator message received."},
      {R"({"message":5})", "Operator message received."},
      {R"({"message":"first","message":"last"})", "last"},
      {R"({"text":"Hello"})", "Operator message received."},
      {R"(["message","Hello"])", "Operator message received."},
      {R"("Hello")", "Operator message received."},
      {"1e400", "Operator message received."},
  };
  for (const auto& [payload, message] : cases) {
    DeviceCommandEnvelope command;
    command.id = "c1";
    command.kind = "DISPLAY_MESSAGE";
    if (payload) command.payload = json::parse(*payload).value();
    testing::FakeClient fake;
    StoredAgentConfig config;
    auto outcome = execute_command(fake.client, config, command);
    ASSERT_TRUE(outcome) << outcome.error().chain_text();
    EXPECT_EQ(
        outcome->result.dump(),
        nlohmann::json({{"channel", "stdout"}, {"displayed", true}, {"message", message}}).dump())
        << payload.value_or("(none)");
    EXPECT_FALSE(outcome->restart_requested);
    EXPECT_TRUE(fake.http->sent.empty());
  }
}

// The server's rotation is saved before the command returns, so that nothing sent after it,
// nor a process killed after it, can leave the old token on disk. A save that fails does not
// fail the rotation, which the server has made: the command reports it, and the client, which
// reads the token from the configuration, carries the new one. A registration made meanwhile
// stands, and the command fails so that its pass sends nothing more with this client.
TEST(CommandExecutionTest, ARotatedTokenIsSavedAtOnceAndCarried) {
  constexpr std::string_view kRuntime =
      R"({"heartbeatIntervalSeconds":7,"analysisPollIntervalSeconds":0,"deviceOfflineAfterMinutes":0,"maxScreenshotBytes":0,"supportedScreenshotMimeTypes":[]})";
  const std::string rotated =
      R"({"ok":true,"token":"tok-2","runtime":)" + std::string(kRuntime) + R"(,"serverTime":"t"})";
  const std::string me =
      R"({"ok":true,"device":{"id":"d","name":"n","status":"s"},"organization":{"id":"o","name":"O","slug":"o"},"runtime":)" +
      std::string(kRuntime) + R"(,"serverTime":"t"})";
  enum class Folder { loaded_from, cannot_be_made, registered_again };
  for (const Folder folder :
       {Folder::loaded_from, Folder::cannot_be_made, Folder::registered_again}) {
    SCOPED_TRACE(static_cast<int>(folder));
    testing::TempDir temp;
    testing::ScopedEnv env;
    // A data folder that cannot be made: the root it would go in is a file.
    if (folder == Folder::cannot_be_made) testing::write_text(temp.path() / "file", "");
    env.set("PROGRAMDATA",
            path_text(folder == Folder::cannot_be_made ? temp.path() / "file" : temp.path()));
    StoredAgentConfig config{.server_url = "http://srv", .device_token = "tok-1", .device_id = "d"};
    const StoredAgentConfig other{
        .server_url = "http://other", .device_token = "tok-9", .device_id = "e"};
    if (folder != Folder::cannot_be_made) {
      StoredAgentConfig written = config;
      ASSERT_TRUE(save_agent_config(written));
      config = load_agent_config().value();
      if (folder == Folder::registered_again) {
        StoredAgentConfig registration = other;
        ASSERT_TRUE(save_agent_config(registration));
      }
    }
    auto http = std::make_shared<testing::FakeHttp>();
    const ApiClient client("http://srv", &config.device_token, http);
    http->reply(200, rotated);
    http->reply(200, me);

    DeviceCommandEnvelope command;
    command.id = "c1";
    command.kind = "ROTATE_TOKEN";
    auto outcome = execute_command(client, config, command);
    if (folder == Folder::registered_again) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind(), ErrorKind::Superseded);
      EXPECT_EQ(outcome.error().chain_text(),
                "The device was registered again while its token was rotated; that registration "
                "is kept and the rotated token is not saved.");
      EXPECT_EQ(config.server_url, other.server_url);
      EXPECT_EQ(config.device_token, other.device_token);
      EXPECT_EQ(load_agent_config().value().device_token, other.device_token);
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error().chain_text();
    EXPECT_EQ(outcome->result.dump(), R"({"rotated":true})");
    EXPECT_FALSE(outcome->restart_requested);
    EXPECT_EQ(config.device_token, "tok-2");
    EXPECT_EQ(config.runtime.heartbeat_interval_seconds, 7u);
    if (folder == Folder::loaded_from) {
      const StoredAgentConfig stored = load_agent_config().value();
      EXPECT_EQ(stored.device_token, "tok-2");
      EXPECT_EQ(stored.runtime.heartbeat_interval_seconds, 7u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(temp.path() / "Movarin"));
    }

    command.kind = "REFRESH_CONFIG";
    ASSERT_TRUE(execute_command(client, config, command));
    ASSERT_EQ(http->sent.size(), 2u);
    EXPECT_EQ(testing::header_of(http->sent[0], "Authorization"), "Bearer tok-1");
    EXPECT_EQ(testing::header_of(http->sent[1], "Authorization"), "Bearer tok-2");
  }
}

}  // namespace
}  // namespace movarin
