// Folders of our own on POSIX systems, the files held in them and the agent's lock file. A
// folder is made for this account alone (mode 0700; the lock file 0600), narrowed to that
// when an older build left it wider, refused when another account owns it, and never reached
// through a link; the files in it are opened and created under its descriptor, never through
// a link either. Files written piece by piece there are created with O_EXCL|O_NOFOLLOW and
// moved into place with renameat(2). Such a file is found by its name, which a second process
// writing the same download may take over (see start_file): only a name that still stands for
// the file written is renamed or removed.
//
// Index of this file:
//   Own folders and the files held in them
//   Files written piece by piece
//   The agent's lock
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>

#include "core/text.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/posix/entries.h"
#include "platform/system_error.h"

namespace movarin::platform {

// [SECTION] Own folders and the files held in them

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

// [SECTION] Files written piece by piece

NewFile::NewFile(NewFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      folder_(other.folder_),
      path_(std::move(other.path_)) {}

namespace {

// Whether `name` in `folder` is still the file `written`.
bool still_named(int folder, const std::filesystem::path& name, const struct stat& written) {
  struct stat found{};
  return ::fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(found, written);
}

}  // namespace

NewFile::~NewFile() {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(handle_);
  struct stat written{};
  const bool ours = ::fstat(fd, &written) == 0 &&
                    still_named(static_cast<int>(folder_), path_.filename(), written);
  ::close(fd);
  if (ours) ::unlinkat(static_cast<int>(folder_), path_.filename().c_str(), 0);
}

Result<void> NewFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

Result<NewFile> OwnFolder::start_file(std::string_view name) const {
  const int folder = static_cast<int>(handle_);
  const std::string file(name);
  auto made = create_fresh(
      path_ / file, clear_entry_at(folder, file.c_str()),
      [folder](const std::filesystem::path& at, bool, bool& taken) -> Result<std::intptr_t> {
        const int fd = ::openat(folder, at.filename().c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (fd >= 0) return fd;
        taken = errno == EEXIST;
        return errno_failure();
      });
  if (!made) return std::unexpected(std::move(made.error()));
  return NewFile(made->handle, handle_, std::move(made->path));
}

Result<HeldFile> OwnFolder::finish_file(NewFile file, std::string_view name) const {
  const int folder = static_cast<int>(handle_);
  const int fd = static_cast<int>(file.handle_);
  struct stat written{};
  if (::fsync(fd) != 0 || ::fstat(fd, &written) != 0) return errno_failure();
  // A program cannot be started while any descriptor has it open for writing.
  file.handle_ = -1;
  if (::close(fd) != 0) {
    const AgentError error = last_system_error();
    if (still_named(folder, file.path_.filename(), written)) {
      ::unlinkat(folder, file.path_.filename().c_str(), 0);
    }
    return std::unexpected(error);
  }
  if (!still_named(folder, file.path_.filename(), written)) {
    return fail("The file was replaced while it was written.");
  }
  const std::string target(name);
  if (::renameat(folder, file.path_.filename().c_str(), folder, target.c_str()) != 0) {
    const AgentError error = last_system_error();
    if (still_named(folder, file.path_.filename(), written)) {
      ::unlinkat(folder, file.path_.filename().c_str(), 0);
    }
    return std::unexpected(error);
  }
  const int held = ::openat(folder, target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) return errno_failure();
  HeldFile result(held, path_ / target);
  struct stat opened{};
  if (::fstat(held, &opened) != 0) return errno_failure();
  if (!same_file(opened, written)) return fail("The file was replaced while it was written.");
  return result;
}

// [SECTION] The agent's lock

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
