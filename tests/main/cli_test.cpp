#include "main/cli.h"

#include <gtest/gtest.h>
#include <sstream>

namespace movarin::cli {
namespace {

struct Parsed {
  std::variant<Cli, ParseExit> outcome;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "movarin-agent");
  std::ostringstream out;
  std::ostringstream err;
  auto outcome = parse_arguments(args, out, err);
  return {std::move(outcome), out.str(), err.str()};
}

CliCommand command_of(std::vector<std::string> args) {
  Parsed parsed = parse(args);
  auto* cli = std::get_if<Cli>(&parsed.outcome);
  EXPECT_TRUE(cli && cli->command) << parsed.err;
  if (!cli || !cli->command) return Tray{};
  return *cli->command;
}

TEST(CliTest, NoArgumentsMeansTheLauncher) {
  Parsed parsed = parse({});
  ASSERT_TRUE(std::holds_alternative<Cli>(parsed.outcome));
  EXPECT_FALSE(std::get<Cli>(parsed.outcome).command.has_value());
}

TEST(CliTest, RegisterKeepsValuesUnchanged) {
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
  auto install = [](std::vector<std::string> args) {
    return std::get<UpdateInstall>(std::get<Update>(command_of(args)).command).silent;
  };
  EXPECT_FALSE(install({"update", "install"}));
  EXPECT_TRUE(install({"update", "install", "--silent"}));
  EXPECT_TRUE(std::holds_alternative<UpdateCheck>(
      std::get<Update>(command_of({"update", "check"})).command));
}

TEST(CliTest, AliasesHiddenAndNestedSubcommands) {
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

TEST(CliTest, HelpAndVersionExitZeroOnStandardOutput) {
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
    EXPECT_EQ(parsed.out, "movarin-agent 0.1.0\n");
  }
}

TEST(CliTest, HelpListsTheAliasAndHidesServiceRun) {
  Parsed parsed = parse({"--help"});
  EXPECT_NE(parsed.out.find("Movarin Windows agent"), std::string::npos);
  EXPECT_NE(parsed.out.find("who-am-i, whoami"), std::string::npos);
  EXPECT_EQ(parsed.out.find("service-run"), std::string::npos);
  EXPECT_NE(parse({"register", "--help"}).out.find("--server-url SERVER_URL"), std::string::npos);
}

TEST(CliTest, UsageErrorsExitTwoOnStandardError) {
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
  Parsed update = parse({"update"});
  EXPECT_NE(update.err.find("check"), std::string::npos);
  EXPECT_NE(update.err.find("install"), std::string::npos);
  Parsed service = parse({"service"});
  EXPECT_NE(service.err.find("uninstall"), std::string::npos);
}

}  // namespace
}  // namespace movarin::cli
