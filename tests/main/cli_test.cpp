/*
 * Checks parse_arguments, which reads the agent's command line into a Cli holding an optional
 * command, or into a ParseExit carrying an exit code after writing help, version or a usage error.
 * Each test passes its arguments through parse, which adds the program name and captures both
 * streams, and then looks at the outcome and the captured text. command_of narrows this to the
 * parsed command for tests that expect success. Exit code 0 with output on standard output marks
 * help and version, and code 2 with text on standard error marks usage errors.
 */
#include "main/cli.h"

#include <gtest/gtest.h>
#include <sstream>

#include "support/temp_dir.h"

namespace movarin::cli {
namespace {

// outcome holds either the parsed Cli or the ParseExit, beside everything written to each stream.
struct Parsed {
  std::variant<Cli, ParseExit> outcome;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> args) {
  // The program name goes first as argv[0], so tests list only the arguments.
  args.insert(args.begin(), "movarin-agent");
  std::ostringstream out;
  std::ostringstream err;
  auto outcome = parse_arguments(args, out, err);
  return {std::move(outcome), out.str(), err.str()};
}

// Expects a parsed command and reports standard error otherwise. It then returns Tray{}, so a
// caller's std::get for another alternative throws std::bad_variant_access, which gtest records as
// a failure instead of crashing.
CliCommand command_of(std::vector<std::string> args) {
  Parsed parsed = parse(args);
  auto* cli = std::get_if<Cli>(&parsed.outcome);
  EXPECT_TRUE(cli && cli->command) << parsed.err;
  if (!cli || !cli->command) return Tray{};
  return *cli->command;
}

TEST(CliTest, NoArgumentsMeansTheLauncher) {
  // No arguments still parse successfully, but with no command, which means the launcher.
  Parsed parsed = parse({});
  ASSERT_TRUE(std::holds_alternative<Cli>(parsed.outcome));
  EXPECT_FALSE(std::get<Cli>(parsed.outcome).command.has_value());
}

TEST(CliTest, RegisterKeepsValuesUnchanged) {
  // Values are stored exactly as given: surrounding spaces, an empty activation code and non-ASCII
  // text are not trimmed, rejected or altered.
  auto command = command_of(
      {"register", "--server-url", "  http://x/ ", "--activation-code", "", "--name", "Gerät 1"});
  auto* reg = std::get_if<Register>(&command);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->server_url, "  http://x/ ");
  EXPECT_EQ(reg->activation_code, "");
  EXPECT_EQ(reg->name, "Gerät 1");
}

TEST(CliTest, FlagsDefaultToFalse) {
  EXPECT_FALSE(std::get<cli::Run>(command_of({"run"})).once);
  EXPECT_TRUE(std::get<cli::Run>(command_of({"run", "--once"})).once);
  // Reaches through the nested update subcommand to its install flag.
  auto install = [](std::vector<std::string> args) {
    return std::get<UpdateInstall>(std::get<Update>(command_of(args)).command).silent;
  };
  EXPECT_FALSE(install({"update", "install"}));
  EXPECT_TRUE(install({"update", "install", "--silent"}));
  EXPECT_TRUE(std::holds_alternative<UpdateCheck>(
      std::get<Update>(command_of({"update", "check"})).command));
}

TEST(CliTest, AliasesHiddenAndNestedSubcommands) {
  // Both spellings of the alias give the same command. service-run parses even though the help
  // hides it.
  EXPECT_TRUE(std::holds_alternative<WhoAmI>(command_of({"who-am-i"})));
  EXPECT_TRUE(std::holds_alternative<WhoAmI>(command_of({"whoami"})));
  EXPECT_TRUE(std::holds_alternative<RotateToken>(command_of({"rotate-token"})));
  EXPECT_TRUE(std::holds_alternative<Tray>(command_of({"tray"})));
  EXPECT_TRUE(std::holds_alternative<Desktop>(command_of({"desktop"})));
  EXPECT_TRUE(std::holds_alternative<ServiceRun>(command_of({"service-run"})));
  const std::pair<const char*, ServiceCommand> actions[] = {
      {"install", ServiceCommand::Install},
      {"start", ServiceCommand::Start},
      {"stop", ServiceCommand::Stop},
      {"status", ServiceCommand::Status},
      {"uninstall", ServiceCommand::Uninstall}};
  for (auto [name, action] : actions) {
    EXPECT_EQ(std::get<Service>(command_of({"service", name})).command, action) << name;
  }
}

TEST(CliTest, SubmitFileOptions) {
  // Options may come in any order. An empty --title is present, which is distinct from an omitted
  // one.
  auto bare =
      std::get<SubmitFile>(command_of({"submit-file", "--image", "a.png", "--prompt", "p"}));
  EXPECT_EQ(bare.image, std::filesystem::path("a.png"));
  EXPECT_EQ(bare.prompt, "p");
  EXPECT_FALSE(bare.title.has_value());
  EXPECT_FALSE(bare.wait);
  auto full = std::get<SubmitFile>(
      command_of({"submit-file", "--prompt", "p", "--title", "", "--wait", "--image", "b.png"}));
  EXPECT_EQ(full.title, "");
  EXPECT_TRUE(full.wait);
}

TEST(CliTest, EmptyValuesWrittenWithEqualsArePresent) {
  auto reg = std::get<Register>(
      command_of({"register", "--server-url=", "--activation-code=", "--name="}));
  EXPECT_EQ(reg.server_url, "");
  EXPECT_EQ(reg.activation_code, "");
  EXPECT_EQ(reg.name, "");
  auto submit = std::get<SubmitFile>(
      command_of({"submit-file", "--image=a.png", "--title=", "--wait", "--prompt="}));
  EXPECT_EQ(submit.image, std::filesystem::path("a.png"));
  EXPECT_EQ(submit.title, "");
  EXPECT_TRUE(submit.wait);
  EXPECT_EQ(submit.prompt, "");
  // After a value option written apart, the next argument is its value, whatever its form.
  auto literal = std::get<SubmitFile>(
      command_of({"submit-file", "--image", "a.png", "--prompt", "--wait=true", "--title", "a=b"}));
  EXPECT_EQ(literal.prompt, "--wait=true");
  EXPECT_EQ(literal.title, "a=b");
  // "--wait=true" was taken as the prompt's value, so the flag itself was never given.
  EXPECT_FALSE(literal.wait);
}

TEST(CliTest, AnImagePathThatIsNotUnicodeReachesTheCommand) {
#ifdef _WIN32
  // On Windows an unpaired surrogate arrives in its generalised UTF-8 form.
  const std::string argument = "shots\\\xed\xa0\x80.png";
  const std::wstring expected = L"shots\\\xd800.png";
#else
  const std::string argument = "shots/\xff.png";
  const std::string expected = argument;
#endif
  auto submit =
      std::get<SubmitFile>(command_of({"submit-file", "--image", argument, "--prompt", "p"}));
  // native() is compared, so the path's bytes on POSIX, or its wide units on Windows, must reach
  // the command unchanged.
  EXPECT_EQ(submit.image.native(), expected);
  // Text values must still be Unicode.
  Parsed text = parse({"submit-file", "--image", "a.png", "--prompt", "\xff"});
  // The same kind of bytes in a text option is a usage error with exit code 2.
  EXPECT_EQ(std::get<ParseExit>(text.outcome).code, 2);
}

TEST(CliTest, FlagsTakeNoValue) {
  // Each flag written with "=", even with an empty or false value, is refused with the same
  // message. Position does not matter: --wait fails both first and last.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"run", "--once=true"}, "--once"},
      {{"run", "--once="}, "--once"},
      {{"update", "install", "--silent=true"}, "--silent"},
      {{"submit-file", "--image", "a.png", "--prompt", "p", "--wait=true"}, "--wait"},
      {{"submit-file", "--wait=false", "--image", "a.png", "--prompt", "p"}, "--wait"},
  };
  for (const auto& [args, flag] : cases) {
    Parsed parsed = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed.outcome)) << args.back();
    EXPECT_EQ(std::get<ParseExit>(parsed.outcome).code, 2);
    EXPECT_EQ(parsed.err, flag +
                              " was given a disallowed flag override\n"
                              "Run with --help for more information.\n");
    EXPECT_EQ(parsed.out, "");
  }
}

TEST(CliTest, EnvironmentVariablesPlayNoPart) {
  testing::ScopedEnv env;
  // Variables named like every option are set to "true". None of them fills a flag or value, and
  // register still fails for its missing options.
  for (const char* name : {"ONCE", "once", "SILENT", "WAIT", "SERVER_URL", "ACTIVATION_CODE",
                           "NAME", "IMAGE", "PROMPT", "TITLE"}) {
    env.set(name, "true");
  }
  EXPECT_FALSE(std::get<cli::Run>(command_of({"run"})).once);
  EXPECT_FALSE(
      std::get<UpdateInstall>(std::get<Update>(command_of({"update", "install"})).command).silent);
  auto submit = std::get<SubmitFile>(command_of({"submit-file", "--image", "a", "--prompt", "p"}));
  EXPECT_FALSE(submit.wait);
  EXPECT_FALSE(submit.title.has_value());
  EXPECT_EQ(std::get<ParseExit>(parse({"register"}).outcome).code, 2);
}

TEST(CliTest, HelpAndVersionExitZeroOnStandardOutput) {
  // Help exits 0 at the top level and on nested subcommands, in long and short form, with nothing
  // on standard error.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"register", "--help"}, {"update", "install", "-h"}}) {
    Parsed parsed = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed.outcome)) << args[0];
    EXPECT_EQ(std::get<ParseExit>(parsed.outcome).code, 0);
    EXPECT_NE(parsed.out.find("Usage:"), std::string::npos);
    EXPECT_EQ(parsed.err, "");
  }
  for (const char* flag : {"--version", "-V"}) {
    Parsed parsed = parse({flag});
    EXPECT_EQ(std::get<ParseExit>(parsed.outcome).code, 0);
    // Version output is the program name and version on one line.
    EXPECT_EQ(parsed.out, "movarin-agent 0.1.0\n");
  }
}

TEST(CliTest, HelpListsTheAliasAndHidesServiceRun) {
  Parsed parsed = parse({"--help"});
  EXPECT_NE(parsed.out.find("Movarin Windows agent"), std::string::npos);
  EXPECT_NE(parsed.out.find("who-am-i, whoami"), std::string::npos);
  EXPECT_EQ(parsed.out.find("service-run"), std::string::npos);
  EXPECT_NE(parse({"register", "--help"}).out.find("--server-url SERVER_URL"), std::string::npos);
  // Flags are shown by their name alone: they take no value.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"run", "--help"}, {"update", "install", "--help"}, {"submit-file", "--help"}}) {
    const std::string help = parse(args).out;
    // No "=" anywhere in these help texts, and each flag's name is followed by a space instead of
    // a value placeholder.
    EXPECT_EQ(help.find("="), std::string::npos) << help;
    EXPECT_NE(help.find("--" +
                        std::string(args[0] == "run"      ? "once"
                                    : args[0] == "update" ? "silent"
                                                          : "wait") +
                        " "),
              std::string::npos)
        << help;
  }
}

TEST(CliTest, UsageErrorsExitTwoOnStandardError) {
  // Unknown commands, missing nested subcommands, flags on the wrong command, a missing required
  // option, an option without a value, an empty or missing image, an extra argument, -V after a
  // subcommand and a non-Unicode text value all exit 2. Each writes only to standard error.
  const std::vector<std::vector<std::string>> cases = {
      {"bogus"},
      {"update"},
      {"service"},
      {"service", "restart"},
      {"run", "--silent"},
      {"update", "--silent"},
      {"run", "--once=yes"},
      {"register", "--server-url", "x", "--activation-code", "y"},
      {"register", "--server-url"},
      {"submit-file", "--image", "", "--prompt", "p"},
      {"submit-file", "--prompt", "p"},
      {"who-am-i", "extra"},
      {"run", "-V"},
      {"register", "--server-url", "\xff", "--activation-code", "y", "--name", "n"},
  };
  for (const auto& args : cases) {
    Parsed parsed = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed.outcome)) << args[0];
    EXPECT_EQ(std::get<ParseExit>(parsed.outcome).code, 2) << args[0];
    EXPECT_FALSE(parsed.err.empty()) << args[0];
    EXPECT_EQ(parsed.out, "") << args[0];
  }
}

TEST(CliTest, NestedSubcommandMissingPrintsThatSubcommandsHelp) {
  // A missing nested subcommand prints that subcommand's own help, listing its choices, to
  // standard error.
  Parsed update = parse({"update"});
  EXPECT_NE(update.err.find("check"), std::string::npos);
  EXPECT_NE(update.err.find("install"), std::string::npos);
  Parsed service = parse({"service"});
  EXPECT_NE(service.err.find("uninstall"), std::string::npos);
}

}  // namespace
}  // namespace movarin::cli
