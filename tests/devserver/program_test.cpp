// The movarin-devserver program: its one line of output, its options and its end on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "client.h"
#include "support/wait.h"

namespace movarin::devserver::testing {
namespace {

using namespace std::chrono_literals;
using movarin::testing::kHang;

// What the pipe delivers until it closes, a line is complete (when `one_line`), or nothing
// comes for `quiet`.
std::string read_pipe(int fd, std::chrono::milliseconds quiet, bool one_line) {
  std::string out;
  char buffer[256];
  pollfd entry{fd, POLLIN, 0};
  while (!(one_line && out.ends_with('\n')) &&
         ::poll(&entry, 1, static_cast<int>(quiet.count())) > 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

int wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramTest, PrintsItsAddressAndServesUntilTerminated) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  char program[] = MOVARIN_DEVSERVER_PROGRAM;
  char option[] = "--activation-code";
  char code[] = "CLI-CODE";
  char* argv[] = {program, option, code, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  const std::string line = read_pipe(out[0], kHang, true);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(line, match,
                               std::regex("movarin-devserver listening on "
                                          "(http://127\\.0\\.0\\.1:[1-9][0-9]*)\n")))
      << line;
  httplib::Client client(match[1].str());
  reply_json(client.Post("/api/v1/agent/register", registration_body("CLI-CODE").dump(),
                         "application/json"),
             200);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_for_exit(pid, kHang), 0);
  // The program has ended: the pipe is closed and the read does not wait.
  EXPECT_EQ(read_pipe(out[0], kHang, false), "");  // nothing after the one line
  ::close(out[0]);
}

}  // namespace
}  // namespace movarin::devserver::testing
