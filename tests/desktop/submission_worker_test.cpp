// The submission worker against the development server.
#include "desktop/submission_worker.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "devserver.h"
#include "support/wait.h"

namespace movarin {
namespace {

using namespace std::chrono_literals;
namespace dev = devserver;

class SubmissionWorkerTest : public ::testing::Test {
 protected:
  SubmissionWorkerTest() {
    auto client = build_api_client(server_.url(), nullptr);
    auto registered = client->call<json::Value>(
        {.method = "POST",
         .path = "/agent/register",
         .authorized = false,
         .body = R"({"activationCode":"DEV-ACTIVATION-CODE","fingerprint":null,"name":"n",)"
                 R"("platform":"windows","version":"0.1.0"})",
         .context = "register"});
    EXPECT_TRUE(registered) << registered.error().chain_text();
  }

  SubmissionJob job() const {
    return {.server_url = server_.url() + "//",
            .device_token = server_.last_token(),
            .png_bytes = std::string("\x89PNG\r\n\x1a\n\0data", 13),
            .width = 640,
            .height = 480,
            .prompt = "  the prompt, not trimmed again ",
            .poll_interval_seconds = 0};
  }

  // Runs one worker to its end and collects what it sent.
  std::vector<SubmissionEvent> run(SubmissionJob job) {
    auto [sender, receiver] = Channel<SubmissionEvent>::create();
    std::stop_source stop;
    run_submission_worker(std::move(job), std::move(sender), stop.get_token());
    std::vector<SubmissionEvent> events;
    SubmissionEvent event;
    while (receiver.try_receive(event) == ReceiveStatus::Value) events.push_back(std::move(event));
    EXPECT_EQ(receiver.try_receive(event), ReceiveStatus::Disconnected);
    return events;
  }

  static std::vector<std::string> statuses(const std::vector<SubmissionEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
      if (auto* update = std::get_if<SubmissionUpdate>(&event))
        out.push_back(update->envelope.status);
      if (auto* failed = std::get_if<SubmissionFailed>(&event))
        out.push_back("! " + failed->message);
    }
    return out;
  }

  dev::DevServer server_;
};

TEST_F(SubmissionWorkerTest, UploadsTheCaptureAndSendsOnlyChanges) {
  server_.set_analysis_script({{"QUEUED", {}, {}, {}},
                               {"QUEUED", {}, {}, {}},
                               {"PROCESSING", {}, {}, {}},
                               {"PROCESSING", "", {}, {}},
                               {"completed", "", {}, {}},
                               {"COMPLETED", "done", "# done", {}}});
  const auto events = run(job());
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"QUEUED", "PROCESSING", "PROCESSING",
                                                        "completed", "COMPLETED"}));
  const auto& last = std::get<SubmissionUpdate>(events.back()).envelope;
  EXPECT_EQ(last.result_markdown, "# done");

  auto analyses = server_.analyses();
  ASSERT_EQ(analyses.size(), 1u);
  EXPECT_EQ(analyses[0].polls, 6u);
  const auto& parts = analyses[0].parts;
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "prompt");
  EXPECT_EQ(parts[0].content, "  the prompt, not trimmed again ");
  EXPECT_EQ(parts[1].name, "screenshot");
  EXPECT_EQ(parts[1].filename, "capture.png");
  EXPECT_EQ(parts[1].content_type, "image/png");
  EXPECT_EQ(parts[1].content, job().png_bytes);
  EXPECT_EQ(parts[2].name, "screenshotWidth");
  EXPECT_EQ(parts[2].content, "640");
  EXPECT_EQ(parts[3].name, "screenshotHeight");
  EXPECT_EQ(parts[3].content, "480");
}

TEST_F(SubmissionWorkerTest, FailuresEndTheWorkerWithOneMessage) {
  server_.inject_fault({.path = "/api/v1/agent/analyses",
                        .method = "POST",
                        .status = 413,
                        .body = R"({"error":"Screenshot exceeds the organization limit."})"});
  EXPECT_EQ(statuses(run(job())),
            (std::vector<std::string>{"! Screenshot exceeds the organization limit."}));
  EXPECT_TRUE(server_.analyses().empty());
}

// Receives the next event, waiting up to five seconds.
std::optional<SubmissionEvent> next_event(SubmissionReceiver& receiver) {
  SubmissionEvent event;
  if (receiver.receive_until(event, std::chrono::steady_clock::now() + testing::kHang) !=
      ReceiveStatus::Value)
    return std::nullopt;
  return event;
}

TEST_F(SubmissionWorkerTest, UpdatesThenAFailedPoll) {
  server_.set_analysis_script({{"QUEUED", {}, {}, {}}, {"PROCESSING", {}, {}, {}}});
  SubmissionJob slow = job();
  slow.poll_interval_seconds = 1;
  auto [sender, receiver] = Channel<SubmissionEvent>::create();
  std::jthread worker(
      [job = std::move(slow), sender = std::move(sender)](std::stop_token stop) mutable {
        run_submission_worker(std::move(job), std::move(sender), stop);
      });
  ASSERT_TRUE(next_event(receiver));
  ASSERT_TRUE(next_event(receiver));
  // Many times over: a transport may retry a request whose kept-alive connection was dropped.
  server_.inject_fault({.path = "/api/v1/agent/analyses/",
                        .prefix = true,
                        .method = "GET",
                        .times = 1000,
                        .drop = true});
  auto failed = next_event(receiver);
  ASSERT_TRUE(failed);
  const auto id = server_.analyses().at(0).id;
  EXPECT_EQ(std::get<SubmissionFailed>(*failed).message, "Unable to load analysis " + id + ".");
  worker.join();
  SubmissionEvent event;
  EXPECT_EQ(receiver.try_receive(event), ReceiveStatus::Disconnected);
}

TEST_F(SubmissionWorkerTest, TheProcessEndingStopsItQuietly) {
  server_.set_analysis_script({{"QUEUED", {}, {}, {}}});
  SubmissionJob slow = job();
  slow.poll_interval_seconds = 3600;
  auto [sender, receiver] = Channel<SubmissionEvent>::create();
  std::jthread worker(
      [job = std::move(slow), sender = std::move(sender)](std::stop_token stop) mutable {
        run_submission_worker(std::move(job), std::move(sender), stop);
      });
  ASSERT_TRUE(next_event(receiver));
  worker.request_stop();
  worker.join();  // a pause of an hour ends at once
  SubmissionEvent event;
  EXPECT_EQ(receiver.try_receive(event), ReceiveStatus::Disconnected);
}

TEST(ChangeSignatureTest, AbsentAndEmptyDifferAndTextIsEscaped) {
  AnalysisEnvelope e;
  e.status = "PROCESSING";
  EXPECT_EQ(change_signature(e), "PROCESSING|None|None|None");
  e.result_summary = "";
  e.result_markdown = "say \"hi\"\\\n";
  EXPECT_EQ(change_signature(e), R"(PROCESSING|Some("")|Some("say \"hi\"\\\n")|None)");
}

}  // namespace
}  // namespace movarin
