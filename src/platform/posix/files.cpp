// File operations on POSIX systems. rename(2) replaces the target atomically, and open files
// never block a rename here, so no sharing flags are needed. Folders of our own, the files held
// in them and the agent's lock are in own_folder.cpp.
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "platform/file_names.h"
#include "platform/posix/entries.h"
#include "platform/system_error.h"

namespace movarin::platform {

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

}  // namespace movarin::platform
