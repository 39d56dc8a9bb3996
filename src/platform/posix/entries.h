// What the POSIX file operations (files.cpp, own_folder.cpp) share: the descriptor they hold,
// reads and durable writes through it, and the entries they free and the files they make.
#pragma once

#include <unistd.h>

#include <expected>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

#include "core/error.h"
#include "platform/system_error.h"

namespace movarin::platform {

// A descriptor closed when it ends, unless released.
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

inline std::unexpected<AgentError> errno_failure() {
  return std::unexpected(last_system_error());
}

// Reads from an open descriptor to its end.
Result<std::string> read_open_file(int fd);

// Writes all of `bytes` and waits until they are on disk.
Result<void> write_durably(int fd, std::string_view bytes);

// Frees the name `name` in the folder `folder` (a descriptor, or AT_FDCWD for a path) for a
// file of our own. Whatever is there goes unless it is a folder: unlink removes a link or a
// FIFO itself, never what it names, and a file of any owner only loses this one name (another
// hard link to it keeps its content). False when the name is still taken.
bool clear_entry_at(int folder, const char* name);

// What identifies a file whatever its path: the device and the inode.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace movarin::platform
