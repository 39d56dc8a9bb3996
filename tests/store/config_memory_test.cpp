// Loading config.json costs the file's bytes and the record: the values the file holds beside
// its declared keys are checked and stepped over, never built.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/files.h"
#include "store/config.h"
#include "support/agent_folder.h"
#include "support/allocation_probe.h"
#include "support/small_values.h"

namespace movarin::testing {
namespace {

using ConfigMemory = AgentFolderTest;

TEST_F(ConfigMemory, ValuesBesideTheDeclaredKeysAreNeverBuilt) {
  const std::filesystem::path file = agent_file("config.json");
  // Three times the values stay within the file's limit.
  for (const SmallValues& junk : many_small_values(kConfigFileLimit / 4)) {
    SCOPED_TRACE(junk.shape);
    const std::string text = fmt::format(
        R"({{"junk":{0},"serverUrl":"http://s","deviceToken":"plain-token","deviceId":"d",)"
        "\n"
        R"("deviceName":"n","organizationId":"o","organizationName":"on","organizationSlug":"os",)"
        R"("platform":"windows","version":"0.1.0","runtime":{{"heartbeatIntervalSeconds":1,)"
        R"("junk":{0},"analysisPollIntervalSeconds":2,"deviceOfflineAfterMinutes":3,)"
        R"("maxScreenshotBytes":4,"supportedScreenshotMimeTypes":["image/gif"]}},"junk":{0}}})",
        junk.json);
    ASSERT_LE(text.size(), kConfigFileLimit);
    write_text(file, text);

    const std::size_t read =
        bytes_allocated([&] { ASSERT_TRUE(platform::read_plain_file(file, kConfigFileLimit)); });
    const std::size_t loaded = bytes_allocated([&] {
      auto config = load_agent_config();
      ASSERT_TRUE(config) << config.error().chain_text();
      EXPECT_EQ(config->device_token, "plain-token");
      EXPECT_EQ(config->runtime, (RuntimeConfig{1, 2, 3, 4, {"image/gif"}}));
    });
    // The read of the file, the record and the paths of the folder.
    EXPECT_LT(loaded, read + 8192) << "of a file of " << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace movarin::testing
