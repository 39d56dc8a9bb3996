// Eight processes saving the configuration at once never leave a config.json that fails to
// decode, and each ends without error.
#include <gtest/gtest.h>
#include <memory>

#include "core/text.h"
#include "e2e/target.h"
#include "store/config.h"
#include "support/temp_dir.h"

namespace movarin::testing {
namespace {

TEST(StoreConcurrencyTest, ConcurrentSavesAlwaysLeaveAWholeFile) {
  TempDir temp;
  const Target& target = Target::current();
  ProcessOptions options;
  options.env["PROGRAMDATA"] = target.native(temp.path());
  if (target.windows()) options.env["WINEDEBUG"] = "-all";
  const auto config = temp.path() / "Movarin" / "agent" / "config.json";
  const int saves = target.windows() ? 40 : 200;

  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int i = 0; i < 8; ++i) {
    writers.push_back(std::make_unique<ChildProcess>(
        target.command("config_save_loop", {std::to_string(saves), std::to_string(i)}, options),
        options));
  }
  auto any_running = [&] {
    bool running = false;
    for (auto& writer : writers) running = writer->running() || running;
    return running;
  };
  int reads = 0;
  while (any_running()) {
    const std::string text = read_text(config);
    if (text.empty()) continue;  // not written yet
    auto decoded = json::decode<StoredAgentConfig>(text);
    ASSERT_TRUE(decoded) << decoded.error().chain_text() << "\n" << text;
    ++reads;
  }
  for (auto& writer : writers) EXPECT_EQ(writer->wait(), 0);
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace movarin::testing
