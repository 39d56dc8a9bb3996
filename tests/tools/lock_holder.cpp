// lock_holder <file>
// Takes an exclusive lock on an existing file as any program that can open it could (read
// access, the whole file), prints "held" and keeps the lock until it is killed. Stands for
// someone else's process holding the agent's lock in the end-to-end tests.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/args.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/utf16.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <sys/file.h>
#endif

namespace {

bool hold(const std::string& path) {
#ifdef _WIN32
  const std::wstring wide = movarin::platform::win32::to_wide(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED whole_file{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file) != 0;
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = movarin::platform::command_line_args(argc, argv);
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: lock_holder <file>\n");
    return 2;
  }
  if (!hold(args[1])) {
    std::perror("lock_holder");
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    ::pause();
#endif
  }
}
