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

// The whole file. Opened with read, write and delete sharing so that a reader never blocks a
// writer's rename.
Result<std::string> read_file(const std::filesystem::path& path);

// The whole file, or nothing when the system reports the file or its path as not found. Any
// other failure (a folder in its place, no access, a loop of links) is an error: callers
// that take a missing file as "empty" must not take an unreadable one for it.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

// Succeeds when the path exists (file or folder); fails with the system's error otherwise.
Result<void> file_exists(const std::filesystem::path& path);

// Creates the file or truncates it, then writes all of `bytes`.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Moves `from` over `to` in one step, replacing an existing `to`; an open reader of `to`
// keeps the old file and does not block the replacement.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

Result<void> remove_file(const std::filesystem::path& path);

// Creates the folder and every missing parent; an existing folder is fine.
Result<void> create_directories(const std::filesystem::path& path);

// An exclusive advisory lock on a lock file, held until the object is destroyed. Waits for
// other holders. Keeps concurrent writers of one folder off each other's temporary files.
class FileLock {
 public:
  static Result<FileLock> acquire(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace movarin::platform
