// The command line on POSIX systems: argv is already the bytes the user typed.
#include "platform/args.h"

namespace movarin::platform {

std::vector<std::string> command_line_args(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::filesystem::path path_from_argument(const std::string& argument) {
  return std::filesystem::path(argument);
}

void init_console() {}

}  // namespace movarin::platform
