// When the requests of a stopping agent are cancelled, on a clock that moves only when the
// test moves it.
#include "runtime/deferred_cancel.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>

namespace movarin {
namespace {

using namespace std::chrono_literals;

class ManualClock : public LoopClock {
 public:
  SteadyTime now() override {
    ++reads_;
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Real time passes in small steps, only to notice the test moving the clock.
  void wait_until(SteadyTime deadline, ShutdownSource& wake) override {
    while (now() < deadline && !wake.wait_until(std::chrono::steady_clock::now() + 1ms)) {
    }
  }
  void advance(std::chrono::seconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  // Returns once another thread has read the time twice since the call, that is, has seen
  // the time as it is now and gone back to waiting rather than acting on it.
  void wait_for_two_reads() {
    const long start = reads_;
    while (reads_ < start + 2) std::this_thread::sleep_for(1ms);
  }

 private:
  std::mutex mutex_;
  SteadyTime now_{};
  std::atomic<long> reads_{0};
};

// The clock's time at the moment the token was cancelled.
struct FireRecorder {
  FireRecorder(std::stop_token token, ManualClock& clock)
      : callback(std::move(token), [this, &clock] {
          std::lock_guard lock(mutex);
          at = clock.now() - SteadyTime{};
        }) {}
  std::optional<std::chrono::steady_clock::duration> when() {
    for (int i = 0; i < 10000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (at) return at;
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::duration> at;
  std::stop_callback<std::function<void()>> callback;
};

TEST(DeferredCancelTest, AStopBetweenPassesCancelsAtOnceAndEveryLaterPass) {
  ManualClock clock;
  DeferredCancel cancel(kStopGrace, clock);
  {
    auto pass = cancel.pass();
  }
  EXPECT_FALSE(cancel.token().stop_requested());
  cancel.request_stop();
  EXPECT_TRUE(cancel.token().stop_requested());
  auto later = cancel.pass();
  EXPECT_TRUE(cancel.token().stop_requested());
}

TEST(DeferredCancelTest, APassInFlightGetsTheGraceThenIsCancelled) {
  ManualClock clock;
  DeferredCancel copy_of_the_handler(kStopGrace, clock);
  DeferredCancel cancel = copy_of_the_handler;
  FireRecorder fired(cancel.token(), clock);
  auto pass = cancel.pass();
  clock.advance(1s);
  copy_of_the_handler.request_stop();
  EXPECT_FALSE(cancel.token().stop_requested());

  clock.advance(7s);  // 1 s short of the grace
  clock.wait_for_two_reads();
  EXPECT_FALSE(cancel.token().stop_requested());

  FireRecorder reported(cancel.report_token(), clock);
  clock.advance(1s);
  EXPECT_EQ(fired.when(), std::chrono::steady_clock::duration(9s));
  EXPECT_EQ(kStopGrace, 8s);
  // The completion of a command cut short still has its time, inside the 10 s wait hint.
  clock.wait_for_two_reads();
  EXPECT_FALSE(cancel.report_token().stop_requested());
  clock.advance(2s);
  EXPECT_EQ(reported.when(), std::chrono::steady_clock::duration(11s));
  EXPECT_LT(kStopGrace + kReportGrace, 10s);
}

TEST(DeferredCancelTest, APassThatEndsWithinTheGraceCancelsAsItEnds) {
  ManualClock clock;
  DeferredCancel cancel(kStopGrace, clock);
  std::optional<DeferredCancel::Pass> pass = cancel.pass();
  cancel.request_stop();
  clock.advance(2s);
  clock.wait_for_two_reads();
  EXPECT_FALSE(cancel.token().stop_requested());
  pass.reset();
  // At once, on this thread, before the grace is over; the timer is woken and joined when the
  // last copy goes.
  EXPECT_TRUE(cancel.token().stop_requested());
  EXPECT_TRUE(cancel.report_token().stop_requested());
}

}  // namespace
}  // namespace movarin
