// SIGINT through a self-pipe: the handler only writes a byte, and a watcher thread turns it
// into the callback, where locks and condition variables may be used.
#include "platform/console_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/system_error.h"

namespace movarin::platform {
namespace {

int g_pipe[2] = {-1, -1};

void on_sigint(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

Result<void> listen_for_interrupt(std::function<void()> on_interrupt) {
  if (g_pipe[0] >= 0) return fail("The interrupt listener is already installed.");
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return std::unexpected(last_system_error());
  std::thread([callback = std::move(on_interrupt)] {
    char byte;
    while (true) {
      const ssize_t count = ::read(g_pipe[0], &byte, 1);
      if (count == 1) callback();
      if (count == 0) return;
    }
  }).detach();
  struct sigaction action{};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0) return std::unexpected(last_system_error());
  return {};
}

}  // namespace movarin::platform
