// The command-line definition (CLI11) and its parse.
#include "main/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "core/text.h"
#include "core/version.h"
#include "platform/args.h"

namespace movarin::cli {
namespace {

// Text values must be valid Unicode; bytes that are not UTF-8 are a usage error.
const CLI::Validator kUnicode(
    [](std::string& value) {
      return is_valid_utf8(value) ? std::string() : std::string("value is not valid UTF-8");
    },
    "", "UTF-8");

const CLI::Validator kNonEmptyPath(
    [](std::string& value) {
      return value.empty() ? std::string("a path must not be empty") : std::string();
    },
    "", "PATH");

constexpr std::string_view kFlags[] = {"--once", "--silent", "--wait"};
constexpr std::string_view kValueOptions[] = {"--server-url", "--activation-code", "--name",
                                              "--image",      "--prompt",          "--title"};

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// CLI11 reads `--title=` exactly like `--title` and then takes the next argument as the
// value, and it lets a flag be written `--once=true`. Both forms are settled before the
// parse: a flag written with '=' is refused, and an empty value written with '=' is handed
// on as a separate empty argument, the form CLI11 reads as a present, empty value.
std::vector<std::string> settle_equals_forms(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size() + 1);
  bool value_next = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The argument after a value option written apart is that option's value whatever it
    // looks like, as CLI11 takes it; everything after "--" is positional.
    if (value_next) {
      out.push_back(arg);
      value_next = false;
      continue;
    }
    if (arg == "--") {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(0, equals);
    if (equals == std::string::npos) {
      value_next = is_one_of(name, kValueOptions);
      out.push_back(arg);
    } else if (is_one_of(name, kFlags)) {
      throw CLI::ArgumentMismatch::FlagOverride(std::string(name));
    } else if (equals + 1 == arg.size() && is_one_of(name, kValueOptions)) {
      out.emplace_back(name);
      out.emplace_back();
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

// CLI11 shows a flag's default after its name (`--once=0`), as if the flag took a value;
// help shows flags by their name alone.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_items_expected_max() == 0) return {};
    return CLI::Formatter::make_option_opts(option);
  }
};

// The whole definition, with the storage that the parse fills.
struct Definition {
  CLI::App app{"Movarin Windows agent", std::string(kProgramName)};
  CLI::App* register_ = nullptr;
  CLI::App* run = nullptr;
  CLI::App* who_am_i = nullptr;
  CLI::App* rotate_token = nullptr;
  CLI::App* update = nullptr;
  CLI::App* update_check = nullptr;
  CLI::App* update_install = nullptr;
  CLI::App* tray = nullptr;
  CLI::App* desktop = nullptr;
  CLI::App* service = nullptr;
  std::vector<std::pair<CLI::App*, ServiceCommand>> service_actions;
  CLI::App* service_run = nullptr;
  CLI::App* submit_file = nullptr;

  Register register_values;
  Run run_values;
  UpdateInstall install_values;
  std::string image;
  std::string title;
  CLI::Option* title_option = nullptr;
  SubmitFile submit_values;

  Definition() {
    // Before any subcommand: each one takes the formatter of its parent when it is added.
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("-V,--version", fmt_version());
    app.require_subcommand(0, 1);

    register_ = app.add_subcommand("register");
    text_option(register_, "--server-url", register_values.server_url, "SERVER_URL");
    text_option(register_, "--activation-code", register_values.activation_code, "ACTIVATION_CODE");
    text_option(register_, "--name", register_values.name, "NAME");

    run = app.add_subcommand("run");
    run->add_flag("--once", run_values.once)->default_val(false)->disable_flag_override();

    who_am_i = app.add_subcommand("who-am-i");
    who_am_i->alias("whoami");
    rotate_token = app.add_subcommand("rotate-token");

    // `update` and `service` need their nested subcommand; given alone they print their
    // own help, which parse_arguments handles after the match.
    update = app.add_subcommand("update");
    update->require_subcommand(0, 1);
    update_check = update->add_subcommand("check");
    update_install = update->add_subcommand("install");
    update_install->add_flag("--silent", install_values.silent)
        ->default_val(false)
        ->disable_flag_override();

    tray = app.add_subcommand("tray");
    desktop = app.add_subcommand("desktop");

    service = app.add_subcommand("service");
    service->require_subcommand(0, 1);
    for (auto [name, action] : {std::pair{"install", ServiceCommand::Install},
                                {"start", ServiceCommand::Start},
                                {"stop", ServiceCommand::Stop},
                                {"status", ServiceCommand::Status},
                                {"uninstall", ServiceCommand::Uninstall}}) {
      service_actions.emplace_back(service->add_subcommand(name), action);
    }

    service_run = app.add_subcommand("service-run");
    service_run->group("");  // hidden from help, accepted when given

    submit_file = app.add_subcommand("submit-file");
    submit_file->add_option("--image", image)
        ->required()
        ->type_name("IMAGE")
        ->check(kNonEmptyPath);  // a path, not text: any name the system allows reaches the command
    text_option(submit_file, "--prompt", submit_values.prompt, "PROMPT");
    title_option = submit_file->add_option("--title", title)->type_name("TITLE")->check(kUnicode);
    submit_file->add_flag("--wait", submit_values.wait)
        ->default_val(false)
        ->disable_flag_override();
  }

  static std::string fmt_version() {
    return std::string(kProgramName) + " " + std::string(kAgentVersion);
  }

  static void text_option(CLI::App* sub, const std::string& name, std::string& target,
                          const std::string& value_name) {
    sub->add_option(name, target)->required()->type_name(value_name)->check(kUnicode);
  }

  // The command of the subcommand that was given. Each alternative of CliCommand has its
  // case below, tried in the variant's order: an alternative added without one fails the
  // build here instead of passing for another command.
  std::optional<CliCommand> matched(CLI::App* sub) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::optional<CliCommand> found;
      ((found = found ? found
                      : command_of(std::type_identity<std::variant_alternative_t<I, CliCommand>>{},
                                   sub)),
       ...);
      return found;
    }(std::make_index_sequence<std::variant_size_v<CliCommand>>{});
  }

  template <class Command>
  static std::optional<CliCommand> when(bool given, Command command) {
    if (!given) return std::nullopt;
    return CliCommand(std::move(command));
  }
  std::optional<CliCommand> command_of(std::type_identity<Register>, CLI::App* sub) {
    return when(sub == register_, register_values);
  }
  std::optional<CliCommand> command_of(std::type_identity<Run>, CLI::App* sub) {
    return when(sub == run, run_values);
  }
  std::optional<CliCommand> command_of(std::type_identity<WhoAmI>, CLI::App* sub) {
    return when(sub == who_am_i, WhoAmI{});
  }
  std::optional<CliCommand> command_of(std::type_identity<RotateToken>, CLI::App* sub) {
    return when(sub == rotate_token, RotateToken{});
  }
  std::optional<CliCommand> command_of(std::type_identity<Update>, CLI::App* sub) {
    if (sub != update) return std::nullopt;
    if (update_install->parsed()) return Update{install_values};
    return Update{UpdateCheck{}};
  }
  std::optional<CliCommand> command_of(std::type_identity<Tray>, CLI::App* sub) {
    return when(sub == tray, Tray{});
  }
  std::optional<CliCommand> command_of(std::type_identity<Desktop>, CLI::App* sub) {
    return when(sub == desktop, Desktop{});
  }
  std::optional<CliCommand> command_of(std::type_identity<Service>, CLI::App* sub) {
    if (sub != service) return std::nullopt;
    for (auto [action_app, action] : service_actions) {
      if (action_app->parsed()) return Service{action};
    }
    return std::nullopt;
  }
  std::optional<CliCommand> command_of(std::type_identity<ServiceRun>, CLI::App* sub) {
    return when(sub == service_run, ServiceRun{});
  }
  std::optional<CliCommand> command_of(std::type_identity<SubmitFile>, CLI::App* sub) {
    if (sub != submit_file) return std::nullopt;
    submit_values.image = platform::path_from_argument(image);
    if (title_option->count() > 0) submit_values.title = title;
    return submit_values;
  }
};

}  // namespace

std::variant<Cli, ParseExit> parse_arguments(const std::vector<std::string>& args,
                                             std::ostream& out, std::ostream& err) {
  // The version alone is answered before the definition is built: building it is most of
  // what a start-up costs, and the parser would answer this by throwing.
  if (args.size() == 2 && (args[1] == "--version" || args[1] == "-V")) {
    out << Definition::fmt_version() << "\n";
    return ParseExit{0};
  }
  Definition definition;
  try {
    // CLI11 takes the arguments without the program's path, last one first.
    std::vector<std::string> reversed = settle_equals_forms(
        args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end()));
    std::ranges::reverse(reversed);
    definition.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << definition.app.help();
    return ParseExit{0};
  } catch (const CLI::CallForAllHelp&) {
    out << definition.app.help("", CLI::AppFormatMode::All);
    return ParseExit{0};
  } catch (const CLI::CallForVersion&) {
    out << Definition::fmt_version() << "\n";
    return ParseExit{0};
  } catch (const CLI::ParseError& error) {
    // Help asked for on a subcommand arrives as CallForHelp too; everything else is a
    // usage error.
    definition.app.exit(error, out, err);
    return ParseExit{2};
  }

  auto subcommands = definition.app.get_subcommands();
  if (subcommands.empty()) return Cli{};
  CLI::App* sub = subcommands.front();
  for (CLI::App* nested : {definition.update, definition.service}) {
    if (sub == nested && nested->get_subcommands().empty()) {
      err << nested->help();
      return ParseExit{2};
    }
  }
  std::optional<CliCommand> command = definition.matched(sub);
  // Every subcommand of the definition has its case; one without would be a fault of ours,
  // told as such rather than run as another command.
  if (!command) {
    err << "error: no command is defined for `" << sub->get_name() << "`\n";
    return ParseExit{2};
  }
  return Cli{std::move(*command)};
}

}  // namespace movarin::cli
