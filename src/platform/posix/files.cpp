// File operations on POSIX systems. rename(2) replaces the target atomically, and open files
// never block a rename here, so no sharing flags are needed.
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>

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
Result<std::string> read_open_file(const Descriptor& fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno_failure();
  if (S_ISDIR(info.st_mode)) return std::unexpected(system_error(EISDIR));
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno_failure();
  return read_open_file(fd);
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return errno_failure();
  }
  return read_open_file(fd);
}

Result<void> file_exists(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno_failure();
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return errno_failure();
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd.get(), bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  // The data must be on disk before a rename makes it the live file.
  if (::fsync(fd.get()) != 0) return errno_failure();
  if (::close(fd.release()) != 0) return errno_failure();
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

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  // flock needs no write access, and another account's read-only lock file must still lock.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return errno_failure();
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno_failure();
  }
  return FileLock(fd.release());
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

FileLock::~FileLock() {
  if (held()) ::close(static_cast<int>(handle_));  // closing releases the lock
}

}  // namespace movarin::platform
