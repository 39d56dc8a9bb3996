// File operations with the sharing and replacement guarantees that the stores rely on.
// Errors carry the system's own text and code, without context; callers add their sentence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace movarin::platform {

// The whole file. Opened with read, write and delete sharing, and held open only for the
// read, so that a reader blocks a writer's rename as little as the system allows. A file that
// another program holds without read sharing is tried again for a short while.
Result<std::string> read_file(const std::filesystem::path& path);

// The whole file, or nothing when the system reports the file or its path as not found. Any
// other failure (a folder in its place, no access, a loop of links) is an error: callers
// that take a missing file as "empty" must not take an unreadable one for it.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

// Succeeds when the path exists (file or folder); fails with the system's error otherwise.
Result<void> file_exists(const std::filesystem::path& path);

// Creates the file or truncates it, then writes all of `bytes`.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Moves `from` over `to` in one rename, replacing an existing `to`: at every moment `to` is
// the old or the new file, never missing. Where the system refuses the rename while another
// handle holds `to` open, the rename is tried again for up to about two seconds.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

Result<void> remove_file(const std::filesystem::path& path);

// Creates the folder and every missing parent; an existing folder is fine.
Result<void> create_directories(const std::filesystem::path& path);

// An exclusive advisory lock on a lock file, held until the object is destroyed. Waits for
// other holders. Keeps concurrent writers of one folder off each other's temporary files.
// The lock file is created if missing and opened for reading only: a lock file that another
// account created (the service's, read-only to ordinary users) still locks.
class FileLock {
 public:
  static Result<FileLock> acquire(const std::filesystem::path& path);
  // Holds no lock.
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

  bool held() const { return handle_ != kNone; }

 private:
  // -1 is both an invalid descriptor and INVALID_HANDLE_VALUE.
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;
};

}  // namespace movarin::platform
