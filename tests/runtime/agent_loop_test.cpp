// The continuous loop's tick rules on a clock that only moves when the loop waits or a
// branch's work takes time, so that every due time is exact.
#include "runtime/agent_loop.h"

#include <gtest/gtest.h>
#include <set>

namespace movarin {
namespace {

using std::chrono::seconds;

// Time moves only when the test or the work advances it, or when wait_until is reached with no
// shutdown polled. Each due time the loop computes therefore shows up exactly in the recorded
// seconds.
class FakeClock : public LoopClock {
 public:
  SteadyTime now() override { return now_; }
  void wait_until(SteadyTime deadline, ShutdownSource& shutdown) override {
    // A polled shutdown leaves the clock where it is, so the loop ends without time passing.
    // std::max stops a deadline that work has already overrun from moving the clock back. For
    // example, at 17 s a wait for 5 s leaves the clock at 17.
    if (!shutdown.poll()) now_ = std::max(now_, deadline);
  }
  void advance(seconds by) { now_ += by; }
  // Whole seconds since the zero time point, used in the "hb@N" and "cmd@N" labels.
  long long at() const { return std::chrono::duration_cast<seconds>(now_ - SteadyTime{}).count(); }

 private:
  SteadyTime now_{};
};

// Builds the three LoopWork callables around one clock. The heartbeat and the command pass each
// record their start second, advance the clock by their configured duration and return their
// configured result. The save records only "save" and counts toward no limit.
struct Recorder {
  FakeClock clock;
  ShutdownFlag shutdown;
  std::vector<std::string> events;  // "hb@0", "cmd@0", "save"
  seconds heartbeat_takes{0};
  seconds pass_takes{0};
  std::size_t stop_after = 6;  // work items before the shutdown fires
  std::size_t work_count = 0;
  std::function<Result<void>()> heartbeat_result = [] { return Result<void>{}; };
  std::function<Result<bool>()> pass_result = [] { return Result<bool>{false}; };
  std::function<Result<void>()> save_result = [] { return Result<void>{}; };

  void record(const std::string& what) {
    events.push_back(what + "@" + std::to_string(clock.at()));
    // The stop_after-th work item triggers the shutdown. That item still completes, and the loop
    // sees the flag at its next poll.
    if (++work_count >= stop_after) shutdown.trigger();
  }

  Result<void> run(std::uint64_t heartbeat_period, std::uint64_t command_period,
                   BranchPicker picker) {
    LoopWork work{
        .heartbeat =
            [this] {
              record("hb");
              // The clock advances after record, so each event shows when its tick started, while
              // the next due time is measured from a clock that includes the work's duration.
              clock.advance(heartbeat_takes);
              return heartbeat_result();
            },
        .command_pass =
            [this] {
              record("cmd");
              clock.advance(pass_takes);
              return pass_result();
            },
        .save =
            [this] {
              events.push_back("save");
              return save_result();
            },
    };
    return run_loop(work, heartbeat_period, command_period, shutdown, clock, picker);
  }

  // Drops the "save" entries so that a test can compare the order and times of ticks alone.
  std::vector<std::string> work_only() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e != "save") out.push_back(e);
    }
    return out;
  }
};

BranchPicker always(int branch) {
  return [branch] { return branch; };
}

// Configured values below 5 (including 0) become 5; 5 and above pass through unchanged.
TEST(AgentLoopTest, PeriodsHaveAFiveSecondFloor) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 5}, {3, 5}, {5, 5}, {6, 6}, {60, 60}};
  for (auto [configured, period] : cases) EXPECT_EQ(loop_period_seconds(configured), period);
}

TEST(AgentLoopTest, FirstTicksAtOnceInTheOrderOfTheRandomStart) {
  Recorder heartbeat_first;
  heartbeat_first.stop_after = 2;
  ASSERT_TRUE(heartbeat_first.run(5, 60, always(0)));
  EXPECT_EQ(heartbeat_first.work_only(), (std::vector<std::string>{"hb@0", "cmd@0"}));

  Recorder commands_first;
  commands_first.stop_after = 2;
  ASSERT_TRUE(commands_first.run(5, 60, always(1)));
  EXPECT_EQ(commands_first.work_only(), (std::vector<std::string>{"cmd@0", "hb@0"}));
}

// Heartbeats fall at 0, 5, 10, 15 and 20 and passes at 0 and 12, so cmd@12 comes between hb@10 and
// hb@15. The seventh item ends the run.
TEST(AgentLoopTest, TicksFollowTheirPeriods) {
  Recorder recorder;
  recorder.stop_after = 7;
  ASSERT_TRUE(recorder.run(5, 12, always(0)));
  EXPECT_EQ(recorder.work_only(), (std::vector<std::string>{"hb@0", "cmd@0", "hb@5", "hb@10",
                                                            "cmd@12", "hb@15", "hb@20"}));
}

// The heartbeat due at 5 is reached only at 17, when the pass ends. The next one is due 5 s after
// it ran, at 22, rather than catching up with the missed 10 and 15.
TEST(AgentLoopTest, ALateTickIsDelayedNotBunched) {
  Recorder recorder;
  recorder.pass_takes = seconds(17);  // the first pass outlasts three heartbeat periods
  recorder.stop_after = 5;
  ASSERT_TRUE(recorder.run(5, 60, always(1)));
  EXPECT_EQ(recorder.work_only(),
            (std::vector<std::string>{"cmd@0", "hb@17", "hb@22", "hb@27", "hb@32"}));
}

// With the flag already set, neither tick nor the save runs, and the run still succeeds.
TEST(AgentLoopTest, ACompletedShutdownPolledFirstEndsTheRunBeforeAnyWork) {
  Recorder recorder;
  recorder.shutdown.trigger();
  ASSERT_TRUE(recorder.run(5, 5, always(2)));
  EXPECT_TRUE(recorder.events.empty());
}

// No "save" appears between the failed ticks, and both kinds keep their 5 s spacing after a
// failure.
TEST(AgentLoopTest, FailuresAreLoggedAndTheLoopGoesOnWithoutSaving) {
  Recorder recorder;
  recorder.stop_after = 4;
  recorder.heartbeat_result = [] { return Result<void>(fail("Unable to send device heartbeat.")); };
  recorder.pass_result = [] {
    return Result<bool>(fail("Unable to fetch pending device commands."));
  };
  ASSERT_TRUE(recorder.run(5, 5, always(0)));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"hb@0", "cmd@0", "hb@5", "cmd@5"}));
}

// The heartbeat at 0 succeeds and its save fails, so no command pass ever runs.
TEST(AgentLoopTest, AFailedSaveEndsTheRunWithItsError) {
  Recorder recorder;
  recorder.save_result = [] { return Result<void>(fail("Unable to write \"x\"")); };
  auto result = recorder.run(5, 5, always(0));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outer_message(), "Unable to write \"x\"");
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"hb@0", "save"}));
}

// A pass that returns true asks for a restart. The loop saves and ends there, and the run fails if
// that save fails.
TEST(AgentLoopTest, ARestartRequestEndsTheRunAfterItsSave) {
  Recorder recorder;
  recorder.pass_result = [] { return Result<bool>(true); };
  ASSERT_TRUE(recorder.run(5, 5, always(1)));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"cmd@0", "save"}));

  Recorder unsaved;
  unsaved.pass_result = [] { return Result<bool>(true); };
  unsaved.save_result = [] { return Result<void>(fail("save failed")); };
  EXPECT_FALSE(unsaved.run(5, 5, always(1)));
}

// The 3000 draws index counts, so every pick must lie in 0 to 2. Each branch expects about 1000,
// and 800 leaves a wide margin.
TEST(AgentLoopTest, TheStartingBranchIsUniform) {
  auto picker = uniform_branch_picker();
  int counts[3] = {};
  for (int i = 0; i < 3000; ++i) ++counts[picker()];
  for (int count : counts) EXPECT_GT(count, 800);
}

}  // namespace
}  // namespace movarin
