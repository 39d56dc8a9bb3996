// The process's command line as UTF-8 arguments, the program's path first.
#pragma once

#include <string>
#include <vector>

namespace movarin::platform {

std::vector<std::string> command_line_args(int argc, char** argv);

// Prepares standard output and error for UTF-8 text written byte for byte.
void init_console();

}  // namespace movarin::platform
