// Windows command lines: one text that the started program splits back into its arguments
// (the rules of CommandLineToArgvW and the C runtime). Portable, so that the rules are
// tested on every host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace movarin {

// One argument in the form that splits back into exactly `argument`: unchanged when it holds
// no space, tab, newline or quotation mark and is not empty; otherwise quoted, with
// backslashes doubled where they precede a quotation mark.
std::string quote_windows_argument(std::string_view argument);

// The arguments quoted and joined by single spaces.
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace movarin
