// What the Windows file operations (files.cpp, own_folder.cpp) share: the handle they hold,
// reads and durable writes through it, and the entries they free and the files they make.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "platform/system_error.h"

namespace movarin::platform {

// A handle closed when it ends, unless released.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE handle) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

inline std::unexpected<AgentError> last_failure() {
  return std::unexpected(last_system_error());
}

// Reads from an open handle to its end.
Result<std::string> read_open_file(const Handle& file);

// Writes all of `bytes` and waits until they are on disk.
Result<void> write_durably(const Handle& file, std::string_view bytes);

// Whether `entry` was opened on the name `path` itself, not through a link to it (see
// files.cpp).
bool is_entry_itself(HANDLE entry, const std::filesystem::path& path);

// Frees the name `path` for a file of our own: a file that is there goes, through a handle on
// the entry itself, and only loses this one name. Links and folders stay where they are (see
// files.cpp). False when the name is still taken.
bool clear_entry(const std::filesystem::path& path);

// Whether CREATE_NEW's `error` means that the name is taken: something is there or, when the
// name was just cleared, still on its way out.
bool name_taken(DWORD error, bool cleared);

// Removes the file that `file` (opened with DELETE access) is, whatever its path names by now.
bool delete_by_handle(HANDLE file);

// Moves the file that `file` (opened with DELETE access) is over `to` in one rename,
// replacing it; tried again for up to about two seconds while another handle holds `to`.
DWORD move_open_file(HANDLE file, const std::filesystem::path& to);

}  // namespace movarin::platform
