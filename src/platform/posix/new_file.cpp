// Files written piece by piece in a folder of our own, on POSIX systems: created with
// O_EXCL|O_NOFOLLOW under the folder's descriptor and moved into place with renameat(2).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/system_error.h"

namespace movarin::platform {

NewFile::NewFile(NewFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      folder_(other.folder_),
      path_(std::move(other.path_)) {}

NewFile::~NewFile() {
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));
  ::unlinkat(static_cast<int>(folder_), path_.filename().c_str(), 0);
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
  const std::string file(name);
  const int fd = ::openat(static_cast<int>(handle_), file.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected(last_system_error());
  return NewFile(fd, handle_, path_ / file);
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
    ::unlinkat(folder, file.path_.filename().c_str(), 0);
    return std::unexpected(error);
  }
  const std::string target(name);
  if (::renameat(folder, file.path_.filename().c_str(), folder, target.c_str()) != 0) {
    const AgentError error = last_system_error();
    ::unlinkat(folder, file.path_.filename().c_str(), 0);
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
