// The build under test.
#include "e2e/target.h"

#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/env.h"

namespace movarin::testing {
namespace {

// Wine's client library reports a broken connection to its server on standard error, as
// "wine client error:<thread>: " and the system's text. A thread in a server call while its
// process exits can meet that: seen once under heavy load, after the program had written
// all of its own output. It is Wine's, not the program's, so its lines are dropped before a
// test compares what the program wrote.
std::string without_wine_diagnostics(std::string text) {
  constexpr std::string_view kPrefix = "wine client error:";
  for (std::size_t at; (at = text.find(kPrefix)) != std::string::npos;) {
    const std::size_t end = text.find('\n', at);
    text.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  return text;
}

}  // namespace

const Target& Target::current() {
  static const Target target = [] {
    Target t;
    t.windows_ = platform::env_var("MOVARIN_E2E_TARGET").value_or("") == "windows";
    t.bin_dir_ = platform::env_var("MOVARIN_E2E_BIN_DIR").value_or(MOVARIN_BIN_DIR);
    return t;
  }();
  return target;
}

std::vector<std::string> Target::command(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const ProcessOptions& options) const {
  std::vector<std::string> argv;
  if (windows_) {
    // Wine takes some variables from its registry whatever the Unix environment says, so
    // the changes are made inside Windows by a launcher of our own.
    argv = {"wine", path_text(bin_dir_ / "with_env.exe")};
    for (const auto& [name, value] : options.env) {
      if (value) {
        argv.push_back(name + "=" + *value);
      } else {
        argv.insert(argv.end(), {"-u", name});
      }
    }
    argv.push_back("--");
    argv.push_back(native(bin_dir_ / (program + ".exe")));
  } else {
    argv.push_back(path_text(bin_dir_ / program));
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> Target::direct_command(const std::string& program,
                                                const std::vector<std::string>& args) const {
  std::vector<std::string> argv;
  if (windows_) {
    argv = {"wine", native(bin_dir_ / (program + ".exe"))};
  } else {
    argv.push_back(path_text(bin_dir_ / program));
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessResult Target::run(const std::string& program, const std::vector<std::string>& args,
                          ProcessOptions options) const {
  if (!windows_) return run_process(command(program, args, options), options);
  options.env.emplace("WINEDEBUG", "-all");
  ProcessResult result = run_process(command(program, args, options), options);
  result.err = without_wine_diagnostics(std::move(result.err));
  return result;
}

std::string Target::native(const std::filesystem::path& path) const {
  std::string text = path_text(std::filesystem::absolute(path));
  if (!windows_) return text;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return "Z:" + text;
}

std::string Target::quoted_native(const std::filesystem::path& path) const {
  return quote(native(path));
}

std::filesystem::path Target::wine_service_program_data() const {
  const auto prefix = platform::env_var("WINEPREFIX");
  const std::filesystem::path root =
      prefix ? path_from_utf8(*prefix)
             : path_from_utf8(platform::env_var("HOME").value_or("")) / ".wine";
  return root / "drive_c" / "users" / "Public";
}

std::string Target::missing_folder_error() const {
  // Wine's own text for ERROR_PATH_NOT_FOUND; Windows says "The system cannot find the path
  // specified."
  return windows_ ? "Path not found. (os error 3)" : "No such file or directory (os error 2)";
}

}  // namespace movarin::testing
