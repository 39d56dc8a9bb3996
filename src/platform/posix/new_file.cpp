// Files written piece by piece in a folder of our own, on POSIX systems: created with
// O_EXCL|O_NOFOLLOW under the folder's descriptor and moved into place with renameat(2). The
// file is found by its name, which a second process writing the same download may take over
// (see start_file): only a name that still stands for the file written is renamed or removed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sys/stat.h>

#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/posix/entries.h"
#include "platform/system_error.h"

namespace movarin::platform {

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
      return std::unexpected(last_system_error());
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
        return std::unexpected(last_system_error());
      });
  if (!made) return std::unexpected(std::move(made.error()));
  return NewFile(made->handle, handle_, std::move(made->path));
}

Result<HeldFile> OwnFolder::finish_file(NewFile file, std::string_view name) const {
  const int folder = static_cast<int>(handle_);
  const int fd = static_cast<int>(file.handle_);
  struct stat written{};
  if (::fsync(fd) != 0 || ::fstat(fd, &written) != 0) return std::unexpected(last_system_error());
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
  if (held < 0) return std::unexpected(last_system_error());
  HeldFile result(held, path_ / target);
  struct stat opened{};
  if (::fstat(held, &opened) != 0) return std::unexpected(last_system_error());
  if (opened.st_dev != written.st_dev || opened.st_ino != written.st_ino) {
    return fail("The file was replaced while it was written.");
  }
  return result;
}

}  // namespace movarin::platform
