// The command line on POSIX systems: argv is already the bytes the user typed.
#include "platform/args.h"

namespace movarin::platform {

std::vector<std::string> command_line_args(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void init_console() {}

}  // namespace movarin::platform
