// The message that DISPLAY_MESSAGE takes from its payload, whatever shape the payload has.
#include "runtime/command_execution.h"

#include <gtest/gtest.h>

#include "support/fake_http.h"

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

}  // namespace
}  // namespace movarin
