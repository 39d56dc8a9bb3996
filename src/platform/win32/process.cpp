// Detached programs on Windows: CreateProcessW with the program's own path as the
// application name and a command line that splits back into exactly the given arguments.
#include <windows.h>

#include "platform/process.h"

#include "core/command_line.h"
#include "core/text.h"
#include "platform/system_error.h"
#include "platform/win32/utf16.h"

namespace movarin::platform {

Result<void> launch_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
  std::vector<std::string> arguments;
  arguments.reserve(args.size() + 1);
  arguments.push_back(path_text(program));
  arguments.insert(arguments.end(), args.begin(), args.end());
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring command_line = win32::to_wide(windows_command_line(arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The application name keeps CreateProcessW from searching for a program in the pieces of
  // a path with spaces; no handle is inherited, so nothing of ours stays open in the program.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return std::unexpected(last_system_error());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

Result<void> launch_detached(const HeldFile& program, const std::vector<std::string>& args) {
  // The held handle shares neither writing nor deletion: the file cannot be changed, renamed
  // or replaced until the process has started from it.
  return launch_detached(program.path(), args);
}

// Windows children get our standard handles through the console they share with us, so the
// one way to start a program serves both.
Result<void> launch_process(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  return launch_detached(program, args);
}

Result<void> open_folder(const std::filesystem::path& folder) {
  // Explorer from the Windows folder itself, not whatever `explorer` the search path finds first.
  wchar_t windows_dir[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::unexpected(last_system_error());
  return launch_detached(std::filesystem::path(windows_dir) / L"explorer.exe", {path_text(folder)});
}

}  // namespace movarin::platform
