// Detached programs on Windows: CreateProcessW with the program's own path as the
// application name and a command line that splits back into exactly the given arguments.
#include <windows.h>

#include "platform/process.h"

#include <cstddef>
#include <memory>

#include "core/command_line.h"
#include "core/text.h"
#include "platform/system_error.h"
#include "platform/win32/utf16.h"

namespace movarin::platform {
namespace {

// Starts `program` with `args`; `startup` says what it gets of ours besides the environment
// and the current folder.
Result<void> create_process(const std::filesystem::path& program,
                            const std::vector<std::string>& args, STARTUPINFOW& startup,
                            BOOL inherit_handles, DWORD flags) {
  std::vector<std::string> arguments;
  arguments.reserve(args.size() + 1);
  arguments.push_back(path_text(program));
  arguments.insert(arguments.end(), args.begin(), args.end());
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring command_line = win32::to_wide(windows_command_line(arguments));
  PROCESS_INFORMATION process{};
  // The application name keeps CreateProcessW from searching for a program in the pieces of
  // a path with spaces.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherit_handles,
                      flags, nullptr, nullptr, &startup, &process)) {
    return std::unexpected(last_system_error());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

// Inheritable copies of this process's valid standard handles, closed with the value. Copies
// rather than our own handles made inheritable, so that what our own handles are stays as it
// was.
class StdHandleCopies {
 public:
  StdHandleCopies() {
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < std::size(ids); ++i) {
      HANDLE own = GetStdHandle(ids[i]);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
      HANDLE copy = nullptr;
      if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        continue;  // a closed or stale handle: the child goes without that stream
      by_stream_[i] = copy;
      valid_.push_back(copy);
    }
  }
  StdHandleCopies(const StdHandleCopies&) = delete;
  StdHandleCopies& operator=(const StdHandleCopies&) = delete;
  ~StdHandleCopies() {
    for (HANDLE handle : valid_) CloseHandle(handle);
  }
  HANDLE input() const { return by_stream_[0]; }
  HANDLE output() const { return by_stream_[1]; }
  HANDLE error() const { return by_stream_[2]; }
  std::vector<HANDLE>& valid() { return valid_; }

 private:
  HANDLE by_stream_[3] = {nullptr, nullptr, nullptr};
  std::vector<HANDLE> valid_;
};

// The attribute list that names the only handles a new process inherits.
class HandleListAttribute {
 public:
  explicit HandleListAttribute(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_ = std::make_unique<std::byte[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = GetLastError();
      return;
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr))
      error_ = GetLastError();
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  DWORD error() const { return error_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<std::byte[]> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

Result<void> launch_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // No handle is inherited, so nothing of ours stays open in the program.
  return create_process(program, args, startup, FALSE, 0);
}

Result<void> launch_detached(const HeldFile& program, const std::vector<std::string>& args) {
  // The held handle shares neither writing nor deletion: the file cannot be changed, renamed
  // or replaced until the process has started from it.
  return launch_detached(program.path(), args);
}

// A console shares itself with the child by itself, but a redirected stream (a pipe, a file)
// reaches the child only as an inherited handle. The child inherits exactly our standard
// handles: any other inheritable handle of ours stays out of it.
Result<void> launch_process(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  StdHandleCopies std_handles;
  if (std_handles.valid().empty()) return launch_detached(program, args);
  HandleListAttribute inherited(std_handles.valid());
  if (inherited.error() != ERROR_SUCCESS) return std::unexpected(system_error(inherited.error()));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = std_handles.input();
  startup.StartupInfo.hStdOutput = std_handles.output();
  startup.StartupInfo.hStdError = std_handles.error();
  startup.lpAttributeList = inherited.get();
  // The extended start-up information only carries the handle list; it changes nothing else
  // about how the child runs.
  return create_process(program, args, startup.StartupInfo, TRUE, EXTENDED_STARTUPINFO_PRESENT);
}

Result<void> open_folder(const std::filesystem::path& folder) {
  // Explorer from the Windows folder itself, not whatever `explorer` the search path finds first.
  wchar_t windows_dir[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::unexpected(last_system_error());
  return launch_detached(std::filesystem::path(windows_dir) / L"explorer.exe", {path_text(folder)});
}

}  // namespace movarin::platform
