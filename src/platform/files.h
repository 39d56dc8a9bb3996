// File operations with the sharing and replacement guarantees that the stores rely on.
// Errors carry the system's own text and code, without context; callers add their sentence.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace movarin::platform {

// The whole file. Opened with read, write and delete sharing, and held open only for the
// read, so that a reader blocks a writer's rename as little as the system allows. A file that
// another program holds without read sharing is tried again for a short while.
Result<std::string> read_file(const std::filesystem::path& path);

// The whole of a file that the agent keeps its state in, which must be a plain file of at most
// `limit` bytes. Links are followed (an operator may point the path elsewhere), but the file
// is opened without waiting and looked at through the opened handle before anything is
// read, so that a FIFO, a device or an endless file at the path is an error at once rather
// than a hang or a read that never ends. A folder fails with the system's own error; any
// other entry that is not a plain file with "The path is not a plain file.", and a file over
// the limit with "The file is larger than {limit} bytes.".
Result<std::string> read_plain_file(const std::filesystem::path& path, std::uint64_t limit);

// The same, or nothing when the system reports the file or its path as not found. Any other
// failure (a folder in its place, no access, a loop of links) is an error: callers that take
// a missing file as "empty" must not take an unreadable one for it.
Result<std::optional<std::string>> read_plain_file_if_present(const std::filesystem::path& path,
                                                              std::uint64_t limit);

// The start of a file: all of it, or its first `limit` bytes when it goes on past them.
struct FileHead {
  std::string bytes;
  bool whole = true;
};

// As read_plain_file_if_present, except that a file over `limit` bytes is read as far as the
// limit rather than refused, for a file whose start alone is of use to the reader.
Result<std::optional<FileHead>> read_plain_file_head_if_present(const std::filesystem::path& path,
                                                                std::uint64_t limit);

// Succeeds when the path exists (file or folder); fails with the system's error otherwise.
Result<void> file_exists(const std::filesystem::path& path);

// Creates the file or truncates it, then writes all of `bytes`.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Why writing through a fresh file failed: while the file was made or written, or at its
// rename. `temporary` is the file written, or the temporary path when none could be made.
struct FreshWriteError {
  bool renaming = false;
  std::filesystem::path temporary;
  AgentError error;
};

// Writes `bytes` to a file made anew at `temporary` and moves that file over `target` in one
// rename, so that the file renamed into place is always the one just written, never
// something that stood at `temporary` before. An entry found there is neither written to
// nor followed nor renamed: a file (ours from a failed save, or anyone's) is removed first,
// and so, on POSIX systems, is a link (the link itself, never what it names); a folder, a
// link on Windows, or anything the account may not remove is left in place and the file is
// made under a name of its own beside it (`temporary`, a dot and random letters). The new
// file is created exclusively and takes the access that the folder gives new files. On
// failure the new file is removed again and `target` is unchanged.
std::expected<void, FreshWriteError> write_fresh_and_replace(const std::filesystem::path& temporary,
                                                             const std::filesystem::path& target,
                                                             std::string_view bytes);

// Moves `from` over `to` in one rename, replacing an existing `to`: at every moment `to` is
// the old or the new file, never missing. Where the system refuses the rename while another
// handle holds `to` open, the rename is tried again for up to about two seconds.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

Result<void> remove_file(const std::filesystem::path& path);

// Creates the folder and every missing parent; an existing folder is fine.
Result<void> create_directories(const std::filesystem::path& path);

// A file held open for reading. While it is held nobody can put other content under it: on
// Windows the handle shares neither writing nor deletion, so the file can be neither changed
// nor renamed or replaced; on POSIX the descriptor keeps naming the same file whatever
// happens to its path, and programs started from it run exactly that file.
class HeldFile {
 public:
  HeldFile(HeldFile&& other) noexcept;
  // The file held before is let go when `other` ends.
  HeldFile& operator=(HeldFile&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(path_, other.path_);
    return *this;
  }
  ~HeldFile();

  const std::filesystem::path& path() const { return path_; }
  // The whole content, read from the start through the held handle.
  Result<std::string> read_all() const;
  // The descriptor (POSIX) or HANDLE (Windows).
  std::intptr_t native() const { return handle_; }

 private:
  friend class OwnFolder;
  HeldFile(std::intptr_t handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;
  std::filesystem::path path_;
};

// A file that OwnFolder::start_file created and that is written piece by piece, for content
// too large to hold at once. Until OwnFolder::finish_file puts it in place it lies under a
// name of its own, and one that is dropped unfinished is removed.
class NewFile {
 public:
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile();

  // Appends all of `bytes`.
  Result<void> write(std::string_view bytes);

 private:
  friend class OwnFolder;
  NewFile(std::intptr_t handle, std::intptr_t folder, std::filesystem::path path)
      : handle_(handle), folder_(folder), path_(std::move(path)) {}
  std::intptr_t handle_;
  std::intptr_t folder_;  // the OwnFolder's, which outlives it
  std::filesystem::path path_;
};

// Why a folder could not be taken as this account's own.
struct OwnFolderError {
  // The folder exists but is a link or belongs to another account, so it is not taken.
  // Otherwise the system failed to create or open it.
  bool not_ours = false;
  AgentError error;
};

// A folder that this account alone can change: created with access for the account only
// (mode 0700; on Windows a protected access list of SYSTEM, Administrators and the account),
// held open, and never reached through a link. Files in it are opened and created without
// following links.
class OwnFolder {
 public:
  // `base` (trusted, made with its parents when missing) followed by each of `names`: every
  // one of those is created when missing, refused when it is a link or another account's,
  // and has its access narrowed to the above when it is ours but wider.
  static std::expected<OwnFolder, OwnFolderError> open(
      const std::filesystem::path& base, std::initializer_list<std::string_view> names);
  OwnFolder(OwnFolder&& other) noexcept;
  OwnFolder& operator=(OwnFolder&&) = delete;
  ~OwnFolder();

  const std::filesystem::path& path() const { return path_; }

  // The file `name` in the folder, held; nothing when there is nothing at that name (a link
  // to nothing counts as nothing, as it does for an existence test). A link to something is
  // an error: it is never followed, and neither is anything that is not a plain file.
  Result<std::optional<HeldFile>> open_file(std::string_view name) const;

  // Creates the file `name`, failing when anything is there (a link included, which is not
  // followed), writes `bytes` to disk and returns the file held for reading. Only this
  // account may write it; on POSIX it may be run as a program.
  Result<HeldFile> create_file(std::string_view name, std::string_view bytes) const;

  Result<void> remove_file(std::string_view name) const;

  // Creates a file for `name`, to be written piece by piece. The name is freed as
  // write_fresh_and_replace frees its temporary path: a file there (one an interrupted
  // download left, say) is removed, and so, on POSIX systems, is a link or a FIFO (never what
  // a link names); what cannot be removed so (a folder, a link on Windows, a file in use) is
  // left in place and the file is made under a name of its own beside it.
  Result<NewFile> start_file(std::string_view name) const;
  // Puts the written file on disk, moves it over `name` (replacing the file there, which must
  // not be held) and returns it held for reading, as create_file does.
  Result<HeldFile> finish_file(NewFile file, std::string_view name) const;

 private:
  OwnFolder(std::intptr_t handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;
  std::filesystem::path path_;
};

// An exclusive advisory lock on a lock file, held until the object is destroyed. Keeps
// concurrent writers of one folder off each other's temporary files. Whoever can open a lock
// file can hold its lock, so the file is this account's alone: created with access for the
// account only (mode 0600; on Windows a protected access list of SYSTEM, the Administrators
// and the account, under which the service and an administrator's console share it), narrowed
// so when an older build left it wider, and never reached through a link. A lock file that is
// a link, not a plain file, has other names or belongs to another account is not used.
class FileLock {
 public:
  // Waits at most `wait` for other holders; the result then holds no lock. An error when the
  // lock file cannot be opened or is not used.
  static Result<FileLock> acquire(const std::filesystem::path& path,
                                  std::chrono::milliseconds wait);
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
