// A window's read of a long history holds the file's bytes and the sessions it shows, never
// the whole list: the large blocks it allocates are those of the file's read alone, however
// many sessions the file holds. A recording holds no more. Nor is anything built of the
// values that the file holds beside its sessions' declared keys.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/files.h"
#include "store/history.h"
#include "support/agent_folder.h"
#include "support/allocation_probe.h"
#include "support/small_values.h"

namespace movarin::testing {
namespace {

using HistoryMemory = AgentFolderTest;

constexpr std::size_t kWatchedBlock = 256 * 1024;

template <class Work>
std::vector<std::size_t> large_allocations(Work work) {
  AllocationProbe probe(kWatchedBlock);
  work();
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < probe.count(); ++i) sizes.push_back(probe[i].size);
  return sizes;
}

TEST_F(HistoryMemory, ALongHistoryIsHeldOnlyAsItsBytesAndTheSessionsKept) {
  const std::filesystem::path file = agent_file("history.json");
  std::string text = "{\"sessions\":[";
  for (int i = 0; i < 20000; ++i) {
    text += fmt::format(
        R"({}{{"analysisId":"a{}","createdAtEpochMs":{},"prompt":"why is the disk full?",)"
        R"("answerPreview":"The backup keeps its staging files.","answerBody":"Clear them.",)"
        R"("status":"Completed","captureMode":"Full screen"}})",
        i ? "," : "", i, i);
  }
  write_text(file, text + "]}");

  const auto read =
      large_allocations([&] { ASSERT_TRUE(platform::read_plain_file(file, kHistoryFileLimit)); });
  ASSERT_FALSE(read.empty());
  const auto loaded = large_allocations([&] {
    auto recent = load_recent_history(kHistoryLimit);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->size(), kHistoryLimit);
  });
  EXPECT_EQ(loaded, read);
  const auto recorded = large_allocations([&] {
    auto sessions = record_history_session({.analysis_id = "new"});
    ASSERT_TRUE(sessions);
    EXPECT_EQ(sessions->size(), kHistoryLimit);
  });
  EXPECT_EQ(recorded, read);
}

TEST_F(HistoryMemory, ValuesBesideTheDeclaredKeysAreNeverBuilt) {
  const std::filesystem::path file = agent_file("history.json");
  for (const SmallValues& junk : many_small_values(2u << 20)) {
    SCOPED_TRACE(junk.shape);
    std::string text = "{\"junk\": " + junk.json + ",\n\"sessions\": [";
    for (int i = 0; i < 3; ++i) {
      text += fmt::format(
          R"({}{{"analysisId":"a{}","junk":{},"createdAtEpochMs":{},"prompt":"p",)"
          R"("answerPreview":"v","answerBody":"b","status":"Completed","captureMode":"m"}})",
          i ? ",\n" : "", i, junk.json, i);
    }
    write_text(file, text + "],\n\"junk\": " + junk.json + "}");

    const std::size_t read =
        bytes_allocated([&] { ASSERT_TRUE(platform::read_plain_file(file, kHistoryFileLimit)); });
    const std::size_t loaded = bytes_allocated([&] {
      auto sessions = load_history();
      ASSERT_TRUE(sessions) << sessions.error().chain_text();
      ASSERT_EQ(sessions->size(), 3u);
      EXPECT_EQ((*sessions)[2].analysis_id, "a2");
    });
    // The read of the file, the three sessions and the path of the folder.
    EXPECT_LT(loaded, read + 8192) << "of a file of " << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace movarin::testing
