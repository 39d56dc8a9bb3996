// The service's agent before enrolment, and the service's stop channel.
#include <gtest/gtest.h>
#include <thread>

#include "core/text.h"
#include "runtime/agent_loop.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace movarin {
namespace {

using std::chrono::milliseconds;

// A sent message completes the shutdown, and it stays completed. The receiving end is let go after
// that message, so a second send fails. Releasing the sender without sending completes it too.
TEST(ServiceShutdownTest, AMessageOrTheLastSenderGoingCompletesIt) {
  auto [sender, receiver] = StopChannel::create();
  ServiceShutdown by_message(std::move(receiver));
  EXPECT_FALSE(by_message.poll());
  ASSERT_TRUE(sender.send({}));
  EXPECT_TRUE(by_message.poll());
  EXPECT_TRUE(by_message.poll());  // stays completed
  EXPECT_FALSE(sender.send({}));   // the receiving end was released

  auto [closing, closing_receiver] = StopChannel::create();
  ServiceShutdown by_close(std::move(closing_receiver));
  // With the sender alive and silent, a 20 ms wait ends incomplete; after the release, kHang only
  // bounds a wait that should end at once.
  EXPECT_FALSE(by_close.wait_until(std::chrono::steady_clock::now() + milliseconds(20)));
  closing.release();
  EXPECT_TRUE(by_close.wait_until(std::chrono::steady_clock::now() + testing::kHang));
}

// With an empty data folder the agent has no enrolment. It blocks until the stopper thread, after
// 200 ms, sends or releases. The 150 ms lower bound shows it really waited, and kHang shows it did
// not hang.
TEST(ServiceAgentTest, BeforeEnrolmentItWaitsUntilStopped) {
  testing::TempDir temp;
  testing::ScopedEnv env;
  env.set("PROGRAMDATA", path_text(temp.path()));
  for (bool close_instead : {false, true}) {
    auto [sender, receiver] = StopChannel::create();
    std::thread stopper([&sender, close_instead] {
      std::this_thread::sleep_for(milliseconds(200));
      if (close_instead) {
        sender.release();
      } else {
        sender.send({});
      }
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = run_service_agent(std::move(receiver));
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_TRUE(result);
    EXPECT_LT(took, testing::kHang);
    EXPECT_GE(took, milliseconds(150));
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));  // nothing saved
  }
}

}  // namespace
}  // namespace movarin
