// File operations on POSIX systems. rename(2) replaces the target atomically, and open files
// never block a rename here, so no sharing flags are needed.
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>

#include "core/text.h"
#include "platform/file_names.h"
#include "platform/posix/entries.h"
#include "platform/system_error.h"

namespace movarin::platform {
namespace {

std::unexpected<AgentError> errno_failure() {
  return std::unexpected(last_system_error());
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads from an open descriptor to its end.
Result<std::string> read_open_file(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return errno_failure();
  if (S_ISDIR(info.st_mode)) return std::unexpected(system_error(EISDIR));
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

// Writes all of `bytes` and waits until they are on disk.
Result<void> write_durably(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  if (::fsync(fd) != 0) return errno_failure();
  return {};
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno_failure();
  return read_open_file(fd.get());
}

Result<std::optional<FileHead>> read_plain(const std::filesystem::path& path, std::uint64_t limit,
                                           bool missing_is_nothing, OverLimit over) {
  // Not blocking: opening a FIFO for reading would otherwise wait for a writer for ever.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (missing_is_nothing && errno == ENOENT) return std::nullopt;
    return errno_failure();
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return errno_failure();
  if (S_ISDIR(info.st_mode)) return std::unexpected(system_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("The path is not a plain file.");
  return read_up_to(static_cast<std::uint64_t>(info.st_size), limit, over,
                    [&](char* into, std::size_t wanted) -> Result<std::size_t> {
                      for (;;) {
                        const ssize_t count = ::read(fd.get(), into, wanted);
                        if (count >= 0) return static_cast<std::size_t>(count);
                        if (errno != EINTR) return errno_failure();
                      }
                    });
}

Result<void> file_exists(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return errno_failure();
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return errno_failure();
  // The data must be on disk before a rename makes it the live file.
  if (auto written = write_durably(fd.get(), bytes); !written) return written;
  if (::close(fd.release()) != 0) return errno_failure();
  return {};
}

bool clear_entry_at(int folder, const char* name) {
  return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT;
}

std::expected<void, FreshWriteError> write_fresh_and_replace(const std::filesystem::path& temporary,
                                                             const std::filesystem::path& target,
                                                             std::string_view bytes) {
  auto made =
      create_fresh(temporary, clear_entry_at(AT_FDCWD, temporary.c_str()),
                   [](const std::filesystem::path& at, bool, bool& taken) -> Result<std::intptr_t> {
                     // O_EXCL with O_NOFOLLOW: nothing at the name, not even a link to nowhere, is
                     // opened.
                     const int fd = ::open(
                         at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                     if (fd >= 0) return fd;
                     taken = errno == EEXIST;
                     return errno_failure();
                   });
  // Until a file exists, a failure concerns the temporary path, whatever name was tried.
  if (!made) return fresh_failure(false, temporary, std::move(made.error()));
  const std::filesystem::path path = std::move(made->path);
  Descriptor fd(static_cast<int>(made->handle));
  struct stat written{};
  auto stored = write_durably(fd.get(), bytes);
  if (stored && ::fstat(fd.get(), &written) != 0) stored = errno_failure();
  if (stored && ::close(fd.release()) != 0) stored = errno_failure();
  if (!stored) {
    ::unlink(path.c_str());
    return fresh_failure(false, path, std::move(stored.error()));
  }
  // Only the file just written is renamed: a file put in its place meanwhile stays where it is.
  struct stat found{};
  if (::lstat(path.c_str(), &found) != 0 || !same_file(found, written)) {
    return fresh_failure(true, path, AgentError("The file was replaced while it was written."));
  }
  if (::rename(path.c_str(), target.c_str()) != 0) {
    AgentError error = last_system_error();
    ::unlink(path.c_str());
    return fresh_failure(true, path, std::move(error));
  }
  return {};
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_failure();
  return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return errno_failure();
  return {};
}

Result<void> create_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return std::unexpected(system_error(static_cast<unsigned long>(error.value())));
  return {};
}

namespace {

std::string name_text(std::string_view name) {
  return std::string(name);
}

std::unexpected<OwnFolderError> folder_failure(AgentError error) {
  return std::unexpected(OwnFolderError{.not_ours = false, .error = std::move(error)});
}

std::unexpected<OwnFolderError> folder_refusal(std::string message) {
  return std::unexpected(OwnFolderError{.not_ours = true, .error = AgentError(std::move(message))});
}

// Opens the folder `name` in `parent`, creating it for this account alone when missing.
std::expected<int, OwnFolderError> open_own_child(int parent, const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return folder_failure(last_system_error());
  }
  Descriptor fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    struct stat link{};
    if (error == ENOTDIR && ::fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link.st_mode)) {
      return folder_refusal(display_path(path) + " is a link, which is never followed.");
    }
    return folder_failure(system_error(static_cast<unsigned long>(error)));
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return folder_failure(last_system_error());
  // Whoever owns the folder can put anything into it, or swap what is there.
  if (info.st_uid != ::geteuid()) {
    return folder_refusal(display_path(path) + " belongs to another account.");
  }
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return folder_failure(last_system_error());
  }
  return fd.release();
}

}  // namespace

HeldFile::HeldFile(HeldFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

HeldFile::~HeldFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::string> HeldFile::read_all() const {
  const int fd = static_cast<int>(handle_);
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno_failure();
  return read_open_file(fd);
}

std::expected<OwnFolder, OwnFolderError> OwnFolder::open(
    const std::filesystem::path& base, std::initializer_list<std::string_view> names) {
  if (auto created = platform::create_directories(base); !created) {
    return folder_failure(std::move(created.error()));
  }
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return folder_failure(last_system_error());
  std::filesystem::path path = base;
  for (std::string_view name : names) {
    path /= std::string(name);
    auto child = open_own_child(fd, path);
    ::close(fd);
    if (!child) return std::unexpected(std::move(child.error()));
    fd = *child;
  }
  return OwnFolder(fd, std::move(path));
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

OwnFolder::~OwnFolder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::optional<HeldFile>> OwnFolder::open_file(std::string_view name) const {
  const int folder = static_cast<int>(handle_);
  const std::string file = name_text(name);
  // Not blocking: a FIFO planted at the name must not hang the open.
  Descriptor fd(::openat(folder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    if (error == ELOOP) {
      struct stat target{};
      if (::fstatat(folder, file.c_str(), &target, 0) != 0 && errno == ENOENT) return std::nullopt;
      return fail("The path is a link, which is never followed.");
    }
    return std::unexpected(system_error(static_cast<unsigned long>(error)));
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return errno_failure();
  if (S_ISDIR(info.st_mode)) return std::unexpected(system_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("The path is not a plain file.");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno_failure();
  // A file that an older build left readable to all, or not runnable, is made ours alone.
  if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700) ::fchmod(fd.get(), 0700);
  return HeldFile(fd.release(), path_ / file);
}

Result<HeldFile> OwnFolder::create_file(std::string_view name, std::string_view bytes) const {
  const int folder = static_cast<int>(handle_);
  const std::string file = name_text(name);
  struct stat written{};
  {
    Descriptor fd(
        ::openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (fd.get() < 0) return errno_failure();
    if (auto stored = write_durably(fd.get(), bytes); !stored)
      return std::unexpected(stored.error());
    if (::fstat(fd.get(), &written) != 0) return errno_failure();
    // A program cannot be started while any descriptor has it open for writing.
    if (::close(fd.release()) != 0) return errno_failure();
  }
  Descriptor fd(::openat(folder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno_failure();
  struct stat opened{};
  if (::fstat(fd.get(), &opened) != 0) return errno_failure();
  if (!same_file(opened, written)) return fail("The file was replaced while it was written.");
  return HeldFile(fd.release(), path_ / file);
}

Result<void> OwnFolder::remove_file(std::string_view name) const {
  if (::unlinkat(static_cast<int>(handle_), name_text(name).c_str(), 0) != 0) {
    return errno_failure();
  }
  return {};
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path,
                                   std::chrono::milliseconds wait) {
  // flock needs no more than a descriptor, of any access: the file is made for this account
  // alone, and a link at the path is neither followed nor created through. Not blocking: a
  // FIFO planted at the path must not hang the open.
  Descriptor fd(
      ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno_failure();
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return errno_failure();
  if (!S_ISREG(info.st_mode)) return fail("The lock file is not a plain file.");
  // Whoever made the file, or another name for it, can open it and hold the lock.
  if (info.st_uid != ::geteuid()) return fail("The lock file belongs to another account.");
  if (info.st_nlink != 1) return fail("The lock file has another name.");
  // An older build made it readable to all.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) return errno_failure();
  const int held = fd.release();
  const bool taken = take_lock_within(
      wait, [held] { return ::flock(held, LOCK_EX | LOCK_NB) == 0; },
      [held] {
        while (::flock(held, LOCK_EX) != 0) {
          if (errno != EINTR) return false;
        }
        return true;
      },
      [held] { ::close(held); });
  if (!taken) return FileLock();
  return FileLock(held);
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

FileLock::~FileLock() {
  if (held()) ::close(static_cast<int>(handle_));  // closing releases the lock
}

}  // namespace movarin::platform
