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

// A rotation changes the client's token and the configuration's, and saving is left to the
// loop after the pass: the command reports the rotation the server made whatever the folder
// would let a save do, and the client, which reads the token from the configuration, carries
// the new one from the next request on.
TEST(CommandExecutionTest, ARotatedTokenIsCarriedAndReportedWithoutASave) {
  constexpr std::string_view kRuntime =
      R"({"heartbeatIntervalSeconds":7,"analysisPollIntervalSeconds":0,"deviceOfflineAfterMinutes":0,"maxScreenshotBytes":0,"supportedScreenshotMimeTypes":[]})";
  const std::string rotated =
      R"({"ok":true,"token":"tok-2","runtime":)" + std::string(kRuntime) + R"(,"serverTime":"t"})";
  const std::string me =
      R"({"ok":true,"device":{"id":"d","name":"n","status":"s"},"organization":{"id":"o","name":"O","slug":"o"},"runtime":)" +
      std::string(kRuntime) + R"(,"serverTime":"t"})";
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "writable folder" : "no folder can be made");
    testing::TempDir temp;
    testing::ScopedEnv env;
    // A data folder that cannot be made: the root it would go in is a file.
    if (!writable) testing::write_text(temp.path() / "file", "");
    env.set("PROGRAMDATA", path_text(writable ? temp.path() : temp.path() / "file"));
    StoredAgentConfig config{.server_url = "http://srv", .device_token = "tok-1"};
    auto http = std::make_shared<testing::FakeHttp>();
    const ApiClient client("http://srv", &config.device_token, http);
    http->reply(200, rotated);
    http->reply(200, me);

    DeviceCommandEnvelope command;
    command.id = "c1";
    command.kind = "ROTATE_TOKEN";
    auto outcome = execute_command(client, config, command);
    ASSERT_TRUE(outcome) << outcome.error().chain_text();
    EXPECT_EQ(outcome->result.dump(), R"({"rotated":true})");
    EXPECT_FALSE(outcome->restart_requested);
    EXPECT_EQ(config.device_token, "tok-2");
    EXPECT_EQ(config.runtime.heartbeat_interval_seconds, 7u);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "Movarin"));

    command.kind = "REFRESH_CONFIG";
    ASSERT_TRUE(execute_command(client, config, command));
    ASSERT_EQ(http->sent.size(), 2u);
    EXPECT_EQ(testing::header_of(http->sent[0], "Authorization"), "Bearer tok-1");
    EXPECT_EQ(testing::header_of(http->sent[1], "Authorization"), "Bearer tok-2");
  }
}

}  // namespace
}  // namespace movarin
