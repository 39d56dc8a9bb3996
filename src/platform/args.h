// The process's command line as UTF-8 arguments, the program's path first.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace movarin::platform {

// Arguments that are not valid Unicode (file names are not bound to be) keep their exact
// bytes on POSIX systems; on Windows an unpaired surrogate is carried in the generalised
// UTF-8 form (WTF-8), which no text check accepts, so that a path option can be turned back
// into the very name the user gave.
std::vector<std::string> command_line_args(int argc, char** argv);

// A path option's value as the operating-system path it came from.
std::filesystem::path path_from_argument(const std::string& argument);

// Prepares standard output and error for UTF-8 text written byte for byte.
void init_console();

}  // namespace movarin::platform
