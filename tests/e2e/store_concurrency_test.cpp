// Processes that save the configuration and record history at once, or that are killed in
// the middle of a save, always leave whole files behind: the old or the new one, never none
// and never a torn one, and no temporary files once a save has completed.
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/text.h"
#include "e2e/target.h"
#include "store/config.h"
#include "store/history.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace movarin::testing {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_if_present(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// What a reader outside the agent finds in the folder, read after read. A file counts as
// missing only once it has been seen: before the first save there is nothing to find.
class FolderReader {
 public:
  explicit FolderReader(fs::path dir) : dir_(std::move(dir)) {}

  struct Tally {
    int reads = 0;
    int missing = 0;
    int torn = 0;
  };

  // Reads both files once and returns the configuration's device name, if it decoded.
  std::optional<std::string> read(Tally& tally) {
    ++tally.reads;
    std::optional<std::string> device_name;
    if (auto text = read_if_present(dir_ / "config.json")) {
      seen_config_ = true;
      if (auto config = json::decode<StoredAgentConfig>(*text)) {
        device_name = config->device_name;
      } else {
        torn(tally, "config.json", *text);
      }
    } else if (seen_config_) {
      ++tally.missing;
    }
    if (auto text = read_if_present(dir_ / "history.json")) {
      seen_history_ = true;
      if (!json::decode<HistoryStore>(*text)) torn(tally, "history.json", *text);
    } else if (seen_history_) {
      ++tally.missing;
    }
    return device_name;
  }

  bool seen_both() const { return seen_config_ && seen_history_; }
  const std::string& first_torn() const { return first_torn_; }

  // Everything in the folder besides the two stores and their lock.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = path_text(entry.path().filename());
      if (name != "config.json" && name != "history.json" && name != "agent.lock") {
        out.push_back(name);
      }
    }
    return out;
  }

 private:
  void torn(Tally& tally, const char* file, const std::string& text) {
    ++tally.torn;
    if (first_torn_.empty()) first_torn_ = std::string(file) + ":\n" + text;
  }

  fs::path dir_;
  bool seen_config_ = false;
  bool seen_history_ = false;
  std::string first_torn_;
};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

class StoreConcurrencyTest : public ::testing::Test {
 protected:
  StoreConcurrencyTest() : folder_(temp_.path() / "Movarin" / "agent") {
    if (target_.windows()) options_.env["WINEDEBUG"] = "-all";
  }

  std::vector<std::string> store_loop(std::vector<std::string> args) const {
    args.insert(args.begin(), target_.native(temp_.path()));
    return target_.direct_command("store_loop", args);
  }

  TempDir temp_;
  const Target& target_ = Target::current();
  ProcessOptions options_;
  FolderReader folder_;
};

TEST_F(StoreConcurrencyTest, ConcurrentSavesAndReadsAlwaysFindWholeFiles) {
  const int saves = target_.windows() ? 40 : 200;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int i = 0; i < 8; ++i) {
    writers.push_back(std::make_unique<ChildProcess>(
        store_loop({"save", std::to_string(saves), std::to_string(i)}), options_));
  }
  auto any_running = [&] {
    bool running = false;
    for (auto& writer : writers) running = writer->running() || running;
    return running;
  };

  // The agent's own reader joins once both files exist: before that it would rightly fail.
  FolderReader::Tally tally;
  while (!folder_.seen_both() && any_running()) folder_.read(tally);
  ProcessOptions reader_options = options_;
  reader_options.output_file = temp_.path() / "reader.txt";
  ChildProcess reader(store_loop({"load", target_.windows() ? "150" : "1500"}), reader_options);
  while (any_running()) folder_.read(tally);

  for (auto& writer : writers) EXPECT_EQ(writer->wait(), 0);
  EXPECT_EQ(reader.wait(), 0) << read_text(*reader_options.output_file);
  std::printf("reads: %d, missing: %d, torn: %d; agent reader: %s\n", tally.reads, tally.missing,
              tally.torn, read_text(*reader_options.output_file).c_str());
  EXPECT_GT(tally.reads, 0);
  EXPECT_EQ(tally.missing, 0);
  EXPECT_EQ(tally.torn, 0) << folder_.first_torn();
  EXPECT_EQ(joined(folder_.strays()), "");
}

TEST_F(StoreConcurrencyTest, SavesKilledAtAnyMomentLeaveTheOldOrTheNewFile) {
  // Each kill costs a process start and a first save, most of a second under Wine and more
  // on a busy machine: the kills go on for two minutes at most, and at least `least` are made.
  const int most = target_.windows() ? 40 : 150;
  const int least = target_.windows() ? 15 : 40;
  const auto budget = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> pause_us(0, target_.windows() ? 4000 : 1000);
  FolderReader::Tally while_saving;
  FolderReader::Tally after_kill;
  int kills = 0;
  for (; kills < most && (kills < least || std::chrono::steady_clock::now() < budget); ++kills) {
    const int k = kills;
    ChildProcess saver(store_loop({"save", "0", std::to_string(k)}), options_);
    // Once this saver's own configuration is in place it is in its loop: kill it at a random
    // moment of a later save or recording.
    const std::string mark = "writer " + std::to_string(k) + " ";
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!folder_.read(while_saving).value_or("").starts_with(mark)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "saver " << k << " never saved";
      ASSERT_TRUE(saver.running()) << "saver " << k << " ended on its own";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    saver.kill();
    saver.wait();
    folder_.read(after_kill);
  }
  // A complete save afterwards leaves nothing but the stores and the lock.
  EXPECT_EQ(run_process(store_loop({"save", "1", "last"}), options_).exit_code, 0);
  const std::vector<std::string> strays = folder_.strays();

  std::printf(
      "kills: %d; after a kill missing: %d, torn: %d; while saving reads: %d, missing: "
      "%d, torn: %d; left behind: %zu\n",
      kills, after_kill.missing, after_kill.torn, while_saving.reads, while_saving.missing,
      while_saving.torn, strays.size());
  EXPECT_EQ(after_kill.missing, 0);
  EXPECT_EQ(after_kill.torn, 0) << folder_.first_torn();
  EXPECT_EQ(while_saving.missing, 0);
  EXPECT_EQ(while_saving.torn, 0) << folder_.first_torn();
  EXPECT_EQ(joined(strays), "");
}

}  // namespace
}  // namespace movarin::testing
