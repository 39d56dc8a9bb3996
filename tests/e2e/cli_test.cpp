// The executable's command line, exit codes and error report, end to end.
#include <gtest/gtest.h>

#include "core/text.h"
#include "e2e/agent_fixture.h"
#include "support/temp_dir.h"

namespace movarin::testing {
namespace {

namespace fs = std::filesystem;

// A machine with nothing enrolled: PROGRAMDATA and the per-user data folder are empty.
class CleanMachine : public AgentMachine {
 protected:
  // True only while temp_.path() has no entries, so any file or folder the agent leaves under it
  // fails the test that checks this.
  bool untouched() const { return fs::is_empty(temp_.path()); }
};

// Builds the space-separated command line shown with a failed expectation; for example {"run",
// "--once"} gives "run --once", and an empty list gives "".
std::string join(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) out += (out.empty() ? "" : " ") + arg;
  return out;
}

// Both informational flags must succeed on stdout without creating anything.
TEST_F(CleanMachine, VersionAndHelpExitZero) {
  ProcessResult version = agent({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "movarin-agent 0.1.0\n");
  ProcessResult help = agent({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Movarin Windows agent"), std::string::npos);
  EXPECT_TRUE(untouched());
}

// Each malformed command line must exit with 2, keep stdout empty and report something on stderr.
TEST_F(CleanMachine, UsageErrorsExitTwoAndTouchNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"update"},
      {"service"},
      {"bogus"},
      {"run", "--silent"},
      {"register", "--server-url", "http://127.0.0.1:9", "--activation-code", "code"},
      {"run", "--once=true"},
      {"submit-file", "--image=", "--prompt", "p"},
  };
  for (const auto& args : cases) {
    ProcessResult result = agent(args);
    EXPECT_EQ(result.exit_code, 2) << join(args);
    EXPECT_EQ(result.out, "") << join(args);
    EXPECT_FALSE(result.err.empty()) << join(args);
  }
  // A value attached to a bare flag gets one exact two-line message, including the hint to run
  // --help.
  EXPECT_EQ(
      agent({"update", "install", "--silent=true"}).err,
      "--silent was given a disallowed flag override\nRun with --help for more information.\n");
  EXPECT_TRUE(untouched());
}

TEST_F(CleanMachine, CommandsThatNeedEnrolmentSayRegisterFirst) {
  // The error chain has a top message and two numbered causes: the unreadable config path, quoted
  // in the target's native form, and the target's missing-folder error.
  const std::string expected =
      "Error: Agent is not registered. Run `register` first.\n\nCaused by:\n    0: Unable to "
      "read " +
      target().quoted_native(program_data() / "Movarin" / "agent" / "config.json") +
      "\n    1: " + target().missing_folder_error() + "\n";
  const std::vector<std::vector<std::string>> cases = {
      {"who-am-i"},
      {"whoami"},
      {"rotate-token"},
      {"run"},
      {"run", "--once"},
      {"update", "check"},
      {"update", "install", "--silent"},
      {"desktop"},
      {"submit-file", "--image", "a.png", "--prompt", "xxxxxxxx"},
  };
  // Every listed command, including the whoami alias, must fail the same way before doing any
  // other work.
  for (const auto& args : cases) {
    ProcessResult result = agent(args);
    EXPECT_EQ(result.exit_code, 1) << join(args);
    EXPECT_EQ(result.err, expected) << join(args);
    EXPECT_EQ(result.out, "") << join(args);
  }
  EXPECT_TRUE(untouched());
}

TEST_F(CleanMachine, NonAsciiPathsArriveIntact) {
  ProcessOptions options;
  // The folder is never created; the test checks that the non-ASCII name comes back unchanged
  // inside the quoted path of the error.
  const fs::path folder = temp_.path() / "Gerät-ü 日本";
  options.env["PROGRAMDATA"] = target().native(folder);
  ProcessResult result = target().run("movarin-agent", {"who-am-i"}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Unable to read " +
                            target().quoted_native(folder / "Movarin" / "agent" / "config.json")),
            std::string::npos)
      << result.err;
}

TEST_F(CleanMachine, WithoutProgramDataTheSystemDefaultIsUsed) {
  ProcessOptions options;
  // PROGRAMDATA is set to an empty optional, so the expected path below starts at the default
  // root.
  options.env["PROGRAMDATA"] = std::nullopt;
  const fs::path default_config =
      target().default_program_data_root() / "Movarin" / "agent" / "config.json";
  // Off Windows, an existing default data folder would change the outcome, so the test is skipped.
  if (!target().windows() && fs::exists(default_config.parent_path())) {
    GTEST_SKIP() << "this machine has an agent data folder of its own";
  }
  ProcessResult result = target().run("movarin-agent", {"who-am-i"}, options);
  EXPECT_EQ(result.exit_code, 1);
  // The path in the system's own separators, each backslash doubled in the quoted form.
  const std::string shown = target().windows() ? R"("C:\\ProgramData\\Movarin\\agent\\config.json")"
                                               : R"("/var/lib/Movarin/agent/config.json")";
  // Only cause 0 is matched, with its four-space indent and trailing newline.
  EXPECT_NE(result.err.find("    0: Unable to read " + shown + "\n"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace movarin::testing
