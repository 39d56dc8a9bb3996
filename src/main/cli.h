// The command line: the parsed value `Cli` and the parse itself.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace movarin::cli {

inline constexpr std::string_view kProgramName = "movarin-agent";

struct Register {
  std::string server_url;
  std::string activation_code;
  std::string name;
};
struct Run {
  bool once = false;
};
struct WhoAmI {};
struct RotateToken {};

struct UpdateCheck {};
struct UpdateInstall {
  bool silent = false;
};
using UpdateCommand = std::variant<UpdateCheck, UpdateInstall>;
struct Update {
  UpdateCommand command;
};

struct Tray {};
struct Desktop {};

enum class ServiceCommand { Install, Start, Stop, Status, Uninstall };
struct Service {
  ServiceCommand command;
};
struct ServiceRun {};

struct SubmitFile {
  std::filesystem::path image;
  std::string prompt;
  std::optional<std::string> title;
  bool wait = false;
};

using CliCommand = std::variant<Register, Run, WhoAmI, RotateToken, Update, Tray, Desktop, Service,
                                ServiceRun, SubmitFile>;

struct Cli {
  std::optional<CliCommand> command;  // absent: the launcher
};

// The parse did not yield a command: help or version was printed (0) or the arguments do not
// fit the definition (2). The text has already been written.
struct ParseExit {
  int code;
};

// Matches `args` (the program's path first) against the definition, writing help and
// version text to `out` and usage errors to `err`.
std::variant<Cli, ParseExit> parse_arguments(const std::vector<std::string>& args,
                                             std::ostream& out, std::ostream& err);

}  // namespace movarin::cli
