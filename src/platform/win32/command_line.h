// The split of a Windows command line into arguments, by the rules of CommandLineToArgvW.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace movarin::platform::win32 {

// Written here rather than called from shell32: that DLL, with everything it imports, would
// otherwise be loaded by every command at start, for this one function. The program's path
// comes first and ends at the next space or tab, or inside quotes at the closing quote, with
// no escapes. In later arguments 2n backslashes before a quote become n and the quote opens
// or closes a quoted part, 2n + 1 become n and a literal quote, other backslashes stay; a
// quote right after a closing one is literal. An empty line gives no arguments.
std::vector<std::wstring> split_command_line(std::wstring_view line);

}  // namespace movarin::platform::win32
