// Dispatch of the parsed command line.
#include "main/run_cli.h"

#include <fmt/format.h>
#include <iostream>

#include "core/logging.h"
#include "core/overloaded.h"
#include "main/cli.h"
#include "main/console.h"
#include "main/enrolment.h"
#include "main/log_environment.h"
#include "main/submit_file.h"
#include "runtime/agent_loop.h"
#include "service/service_control.h"
#include "service/service_host.h"
#include "store/config.h"
#include "tray/tray.h"
#include "update/install.h"
#include "update/status.h"

namespace movarin {
namespace {

// Every subcommand that needs an enrolled device loads the stored configuration first; any
// failure to load means the machine is not registered.
Result<StoredAgentConfig> load_registered_config() {
  // Any load failure, whatever its cause, gets the same hint to register, added as context to the
  // original error.
  return with_context(load_agent_config(), "Agent is not registered. Run `register` first.");
}

// Loads the stored configuration and hands it by value to the handler; a load failure returns
// before the handler runs, so no enrolment-bound command starts without a configuration.
template <class Handler>
Result<void> with_config(Handler&& handler) {
  auto config = load_registered_config();
  if (!config) return forward_error(config);
  return std::forward<Handler>(handler)(std::move(*config));
}

// The agent loop from the console; after a good run the configuration is saved once more.
Result<void> run(StoredAgentConfig& config, bool once) {
  auto shutdown = ctrl_c_shutdown();
  // A failed run returns at once, so the configuration is saved only after a run that succeeded,
  // as it stands when run_agent returns.
  if (auto ran = run_agent(config, once, *shutdown); !ran) return ran;
  auto saved = save_agent_config(config);
  if (!saved) return forward_error(saved);
  return {};
}

Result<void> run_update(const StoredAgentConfig& config, const cli::UpdateCommand& command) {
  if (std::holds_alternative<cli::UpdateCheck>(command)) {
    auto status = check_for_update(config);
    if (!status) return forward_error(status);
    print_block(console_update_status(*status));
    return {};
  }
  // UpdateCommand holds only UpdateCheck and UpdateInstall, so once the check case has returned
  // this get cannot throw.
  auto launch = install_update(config, std::get<cli::UpdateInstall>(command).silent);
  if (!launch) return forward_error(launch);
  print_line("Launched Movarin installer for update {} -> {} from {}.", launch->from_version,
             launch->target_version, launch->installer_url);
  return {};
}

// Prints the line only when the step succeeded and passes the result on unchanged either way.
Result<void> then_print(Result<void> done, std::string_view line) {
  if (done) print_line("{}", line);
  return done;
}

// Service control from the console: one result line once the manager has accepted the request.
Result<void> run_service_command(cli::ServiceCommand command) {
  switch (command) {
    case cli::ServiceCommand::Status: {
      auto state = query_service_status();
      if (!state) return forward_error(state);
      print_line("Movarin Windows service status: {}", *state);
      return {};
    }
    case cli::ServiceCommand::Install:
      return then_print(install_service(), "Movarin Windows service installed.");
    case cli::ServiceCommand::Start:
      return then_print(start_service(), "Movarin Windows service started.");
    case cli::ServiceCommand::Stop:
      return then_print(stop_service(), "Movarin Windows service stopped.");
    case cli::ServiceCommand::Uninstall:
      return then_print(uninstall_service(), "Movarin Windows service uninstalled.");
  }
  // Reached only for a value outside the five enumerators.
  return {};
}

}  // namespace

CliOutcome run_cli(ThreadPool& runtime, const std::vector<std::string>& args,
                   const WindowEntries& windows) {
  // Logging is set up from the environment before the parse, so the settings are in place for
  // everything that follows.
  log::install_logging(log_settings_from_environment());
  auto outcome = cli::parse_arguments(args, std::cout, std::cerr);
  // Help, version or a usage error: the text is already written, and only its exit code goes back.
  if (auto* exit = std::get_if<cli::ParseExit>(&outcome)) return *exit;
  cli::Cli& parsed = std::get<cli::Cli>(outcome);
  // Without a subcommand the launcher opens; it needs no enrolment, it offers one.
  if (!parsed.command) return windows.launcher(runtime);

  // Register, tray, service and service-run run without a stored configuration; every other
  // subcommand goes through with_config and fails with the register hint when none can be loaded.
  return std::visit(
      Overloaded{
          [](cli::Register& options) { return run_register(options); },
          [](cli::Run& options) {
            // Capturing options by reference holds because with_config calls the handler before
            // this lambda returns.
            return with_config([&](StoredAgentConfig config) { return run(config, options.once); });
          },
          [](cli::WhoAmI&) { return with_config(run_who_am_i); },
          [](cli::RotateToken&) { return with_config(run_rotate_token); },
          [](cli::Update& update) {
            return with_config(
                [&](StoredAgentConfig config) { return run_update(config, update.command); });
          },
          [](cli::Tray&) { return run_tray(); },
          [&runtime, &windows](cli::Desktop&) {
            // The capture entry point gets the configuration moved in, along with the pool the
            // caller passed.
            return with_config([&runtime, &windows](StoredAgentConfig config) {
              return windows.capture(runtime, std::move(config));
            });
          },
          [](cli::Service& service) { return run_service_command(service.command); },
          [](cli::ServiceRun&) { return run_service_dispatcher(); },
          [](cli::SubmitFile& options) {
            return with_config(
                [&](StoredAgentConfig config) { return run_submit_file(config, options); });
          },
      },
      *parsed.command);
}

}  // namespace movarin
