// submit-file against the development server.
#include <sys/stat.h>

#include "e2e/agent_fixture.h"

namespace movarin::testing {
namespace {

using devserver::DevServer;

class SubmitFile : public AgentMachine {
 protected:
  SubmitFile() : server_(options()) { enrol(server_); }

  // Sets a 1000-byte screenshot limit, so the size checks below work around 1000 and 1001 bytes,
  // and a 1-second poll interval so that --wait ends quickly.
  static devserver::Options options() {
    devserver::Options options;
    options.runtime.analysis_poll_interval_seconds = 1;  // polls run 2 s apart, the floor
    options.runtime.max_screenshot_bytes = 1000;
    return options;
  }

  // Fills the file with `size` bytes of 'p'. The content is never a real image, so the content
  // type and the refusals in these tests come from the name's extension and the size alone.
  std::filesystem::path image(const std::string& name, std::size_t size = 100) const {
    const auto path = temp_.path() / name;
    write_text(path, std::string(size, 'p'));
    return path;
  }

  DevServer server_;
};

TEST_F(SubmitFile, QueuesAndReportsTheFirstStatus) {
  // The name is uppercase yet still yields image/png, and the title is only spaces.
  ProcessResult result = agent({"submit-file", "--image", target().native(image("SHOT.PNG")),
                                "--prompt", "Why is the printer offline?", "--title", "  "});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto analyses = server_.analyses();
  ASSERT_EQ(analyses.size(), 1u);
  // Both the log line and the closing line carry the id the server assigned, read back after the
  // run.
  EXPECT_NE(result.out.find(" INFO movarin_agent::runtime: submitted analysis " + analyses[0].id +
                            " with initial status QUEUED\n"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(result.out.ends_with("Queued analysis " + analyses[0].id + " with status QUEUED.\n"))
      << result.out;

  const auto& parts = analyses[0].parts;
  ASSERT_EQ(parts.size(), 2u);  // a blank title sends no part, a console upload no dimensions
  EXPECT_EQ(parts[0].name, "prompt");
  EXPECT_EQ(parts[0].content, "Why is the printer offline?");
  EXPECT_EQ(parts[1].name, "screenshot");
  EXPECT_EQ(parts[1].filename, "SHOT.PNG");
  EXPECT_EQ(parts[1].content_type, "image/png");
  EXPECT_EQ(parts[1].content, std::string(100, 'p'));
}

TEST_F(SubmitFile, WaitFollowsTheAnalysisToItsEnd) {
  // With --wait the agent polls through QUEUED and ARCHIVED and stops at FAILED, printing that
  // status and the scripted error text last.
  server_.set_analysis_script(
      {{"QUEUED"}, {"ARCHIVED"}, {"FAILED", std::nullopt, std::nullopt, "Provider timed out."}});
  ProcessResult result = agent({"submit-file", "--image", target().native(image("a.jpeg", 1000)),
                                "--prompt", "prompt text", "--title", " t ", "--wait"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("INFO movarin_agent: waiting for a terminal analysis result\n"),
            std::string::npos);
  EXPECT_TRUE(result.out.ends_with("Final status: FAILED\nError: Provider timed out.\n"))
      << result.out;
  // The title " t " is not blank, so it goes out as a third part with its spaces kept, unlike the
  // blank title of the first test.
  EXPECT_EQ(server_.analyses().at(0).parts.at(2).content, " t ");
}

TEST_F(SubmitFile, CompletedAnswerIsPrintedWhole) {
  server_.set_analysis_script(
      {{"COMPLETED", "Restart the spooler.", "## Fix\n\n1. Restart", std::nullopt}});
  ProcessResult result = agent(
      {"submit-file", "--image", target().native(image("s.webp")), "--prompt", "p", "--wait"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The summary gets a line of its own, then a blank line, the Markdown answer unchanged and one
  // more blank line.
  EXPECT_TRUE(result.out.ends_with(
      "Final status: COMPLETED\nSummary: Restart the spooler.\n\n## Fix\n\n1. Restart\n\n"))
      << result.out;
}

TEST_F(SubmitFile, LocalChecksComeBeforeAnyUpload) {
  // Clearing after enrolment leaves the final check to see only what these four commands sent.
  server_.clear_requests();
  const auto missing = temp_.path() / "missing.png";
  // A pipe named as the image would keep the read waiting for a writer.
  const auto pipe = temp_.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string image;
    std::string err;
  };
  // big.gif is both too large and of a refused type, and the size error is the one reported. Size
  // 1001 is one over the limit. The cause text for a missing file differs by system, so only its
  // prefix is compared.
  const Case cases[] = {
      {target().native(image("big.gif", 1001)),
       "Error: Screenshot is 1001 bytes, above the configured limit of 1000 bytes.\n"},
      {target().native(image("small.gif")),
       "Error: Only PNG, JPEG, and WebP screenshots are supported.\n"},
      {target().native(missing),
       "Error: Unable to read " + target().quoted_native(missing) + "\n\nCaused by:\n    "},
      {target().native(pipe), "Error: Unable to read " + target().quoted_native(pipe) +
                                  "\n\nCaused by:\n    The path is not a plain file.\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = agent({"submit-file", "--image", c.image, "--prompt", "p"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
  }
  // No case reached the server: every refusal happens locally.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SubmitFile, ANameThatIsNotUnicodeIsReadAndThenRefused) {
  if (target().windows()) GTEST_SKIP() << "Wine cannot pass a name that is not UTF-8 through";
  server_.clear_requests();
  // The name holds the byte 0xFF, which is not valid UTF-8.
  const auto path = image("shot-\xff.png");
  ProcessResult result = agent({"submit-file", "--image", path_text(path), "--prompt", "p"});
  EXPECT_EQ(result.exit_code, 1);
  // The file exists and is read before its name is refused, and nothing is written to standard
  // output.
  EXPECT_EQ(result.err, "Error: Image path does not contain a valid file name.\n");
  EXPECT_EQ(result.out, "");
  // Missing, it fails on the read, and the message shows what can be shown of its name.
  std::filesystem::remove(path);
  result = agent({"submit-file", "--image", path_text(path), "--prompt", "p"});
  // Once the file is gone, the read fails first, and the bad byte is shown as the Unicode
  // replacement character.
  EXPECT_TRUE(result.err.starts_with(
      "Error: Unable to read " + quote(path_text(path.parent_path()) + "/shot-\xef\xbf\xbd.png") +
      "\n\nCaused by:\n    "))
      << result.err;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SubmitFile, AFailedQueryEndsTheCommand) {
  // Ten dropped GETs under the analyses prefix make every poll fail. The upload itself was a POST,
  // so the analysis exists and its id appears in the error.
  server_.inject_fault({.path = "/api/v1/agent/analyses/",
                        .prefix = true,
                        .method = "GET",
                        .times = 10,
                        .drop = true});
  ProcessResult result =
      agent({"submit-file", "--image", target().native(image("a.png")), "--prompt", "p", "--wait"});
  EXPECT_EQ(result.exit_code, 1);
  const std::string id = server_.analyses().at(0).id;
  EXPECT_TRUE(result.err.starts_with("Error: Unable to load analysis " + id + ".\n")) << result.err;
}

}  // namespace
}  // namespace movarin::testing
