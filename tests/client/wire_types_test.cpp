#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/analysis.h"
#include "client/commands.h"
#include "client/identity.h"
#include "client/update_status.h"
#include "runtime/device_record.h"

namespace movarin {
namespace {

constexpr std::string_view kRuntime =
    R"({"heartbeatIntervalSeconds":0,"analysisPollIntervalSeconds":3,"deviceOfflineAfterMinutes":0,"maxScreenshotBytes":0,"supportedScreenshotMimeTypes":[]})";

std::string me(std::string_view device,
               std::string_view organization = R"({"id":"o","name":"Org","slug":"org"})") {
  return fmt::format(
      R"({{"ok":true,"device":{},"organization":{},"runtime":{},"serverTime":"t","extra":[{{}}]}})",
      device, organization, kRuntime);
}

template <class T>
std::string failure(std::string_view text) {
  auto decoded = json::decode<T>(text);
  return decoded ? "(decoded)" : decoded.error().outer_message();
}

TEST(WireTypesTest, IdentityReplies) {
  auto reply = json::decode<MeResponse>(me(R"({"id":"d","name":"n","status":"ACTIVE"})"));
  ASSERT_TRUE(reply) << reply.error().chain_text();
  EXPECT_FALSE(reply->device.platform.has_value());
  EXPECT_FALSE(reply->organization.status.has_value());

  EXPECT_TRUE(
      json::decode<MeResponse>(me(R"({"id":"d","name":"n","status":"s","platform":null})")));
  EXPECT_TRUE(failure<MeResponse>(me(R"({"id":"d","name":"n","status":"s","platform":5})"))
                  .starts_with("invalid type"));
  EXPECT_TRUE(
      failure<MeResponse>(me(R"({"id":"d","name":"n","status":"s"})", R"({"id":"o","name":"Org"})"))
          .starts_with("missing field `slug`"));
  EXPECT_TRUE(failure<MeResponse>(R"({"ok":true,"ok":true})").starts_with("duplicate field `ok`"));
  EXPECT_TRUE(
      failure<HeartbeatResponse>(
          fmt::format(R"({{"ok":true,"device":null,"runtime":{},"serverTime":"t"}})", kRuntime))
          .starts_with("invalid type: null"));
  EXPECT_TRUE(
      failure<HeartbeatResponse>(
          fmt::format(R"({{"ok":true,"device":{{"id":"d","name":"n","status":"s"}},"runtime":{}}})",
                      kRuntime))
          .starts_with("missing field `serverTime`"));
  EXPECT_TRUE(failure<MeResponse>(me(R"({"ID":"d","name":"n","status":"s"})"))
                  .starts_with("missing field `id`"));
}

TEST(WireTypesTest, ApplyMeResponse) {
  StoredAgentConfig config{
      .server_url = "u", .device_token = "t", .platform = "old", .version = "old"};
  auto reply = json::decode<MeResponse>(me(R"({"id":"d","name":"n","status":"s"})"));
  ASSERT_TRUE(reply);
  apply_me_response(config, *reply);
  EXPECT_EQ(config.platform, "windows");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.organization_slug, "org");
  EXPECT_EQ(config.runtime.heartbeat_interval_seconds, 30u);
  EXPECT_EQ(config.runtime.analysis_poll_interval_seconds, 3u);
  EXPECT_EQ(config.server_url, "u");
  EXPECT_EQ(config.device_token, "t");
  auto empty_platform =
      json::decode<MeResponse>(me(R"({"id":"d","name":"n","status":"s","platform":""})"));
  apply_me_response(config, *empty_platform);
  EXPECT_EQ(config.platform, "");
}

TEST(WireTypesTest, CommandReplies) {
  auto list = json::decode<CommandListResponse>(R"({"ok":true,"commands":[
      {"id":"1","kind":"DISPLAY_MESSAGE","status":"PENDING","createdAt":"a","updatedAt":"b"},
      {"id":"2","kind":"X","status":"DONE","payload":null,"createdAt":"a","updatedAt":"b"},
      {"id":"3","kind":"X","status":"PENDING","payload":[1,"t"],"createdAt":"a","updatedAt":"b"}]})");
  ASSERT_TRUE(list) << list.error().chain_text();
  ASSERT_EQ(list->commands.size(), 3u);
  EXPECT_FALSE(list->commands[0].payload.has_value());
  EXPECT_FALSE(list->commands[1].payload.has_value());
  EXPECT_EQ(json::write_value(*list->commands[2].payload), R"([1,"t"])");
  EXPECT_TRUE(
      failure<CommandListResponse>(R"({"ok":true})").starts_with("missing field `commands`"));
  EXPECT_TRUE(failure<CommandListResponse>(
                  R"({"ok":true,"commands":[{"id":"1","kind":"k","status":"s","updatedAt":"b"}]})")
                  .starts_with("missing field `createdAt`"));
}

TEST(WireTypesTest, UpdateAndAnalysisReplies) {
  for (
      const char* text :
      {R"({"ok":true,"platform":"windows","updateAvailable":false,"mandatory":false})",
       R"({"ok":true,"platform":"windows","updateAvailable":false,"mandatory":false,"latest":null})"}) {
    auto status = json::decode<AgentUpdateStatusResponse>(text);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->latest.has_value());
    EXPECT_FALSE(status->current_version.has_value());
  }
  EXPECT_TRUE(
      failure<AgentUpdateStatusResponse>(R"({"ok":true,"platform":"w","updateAvailable":false})")
          .starts_with("missing field `mandatory`"));
  EXPECT_TRUE(
      failure<AgentUpdateStatusResponse>(
          R"({"ok":true,"platform":"w","updateAvailable":true,"mandatory":false,"latest":{"platform":"w","channel":"c","version":"1","installerUrl":"u"}})")
          .starts_with("missing field `installerSha256`"));

  auto analysis = json::decode<AnalysisResponse>(
      R"({"ok":false,"analysis":{"id":"a","prompt":"p","status":"QUEUED","createdAt":"c","completedAt":null}})");
  ASSERT_TRUE(analysis);
  EXPECT_FALSE(analysis->analysis.completed_at.has_value());
  EXPECT_TRUE(failure<AnalysisResponse>(
                  R"({"ok":true,"analysis":{"id":"a","status":"QUEUED","createdAt":"c"}})")
                  .starts_with("missing field `prompt`"));
  EXPECT_TRUE(failure<AnalysisResponse>(
                  R"({"ok":true,"analysis":{"id":"a","prompt":"p","status":null,"createdAt":"c"}})")
                  .starts_with("invalid type: null"));
}

}  // namespace
}  // namespace movarin
