// Detached programs on POSIX: posix_spawn in a session of its own, so that a terminal's
// hang-up or Ctrl-C aimed at the agent does not reach the program it started.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "platform/env.h"
#include "platform/system_error.h"

extern char** environ;

namespace movarin::platform {
namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Every step reports an errno value; 0 is success.
int prepare(SpawnSetup& setup) {
  // A caller's pipes (a console command run by a script) stay open only as long as the
  // caller itself, so the caller's reader sees the end when the agent ends.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (int error = ::posix_spawn_file_actions_addopen(setup.actions(), fd, "/dev/null", flags, 0))
      return error;
  }
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1))
    return error;
  // Ignored signals and a blocked mask would otherwise carry over into the new program.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  if (int error = ::posix_spawnattr_setsigmask(setup.attributes(), &none)) return error;
  if (int error = ::posix_spawnattr_setsigdefault(setup.attributes(), &all)) return error;
  return ::posix_spawnattr_setflags(
      setup.attributes(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

Result<void> launch_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
  SpawnSetup setup;
  if (int error = prepare(setup))
    return std::unexpected(system_error(static_cast<unsigned long>(error)));
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string program_text = program.native();
  argv.push_back(program_text.data());
  std::vector<std::string> copies(args);
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int error = ::posix_spawn(&pid, program_text.c_str(), setup.actions(), setup.attributes(),
                                argv.data(), environ)) {
    return std::unexpected(system_error(static_cast<unsigned long>(error)));
  }
  // Only the exit status is collected, so that the ended program leaves no zombie behind
  // while the agent runs on; when the agent ends first, init takes the program over.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Result<void> open_folder(const std::filesystem::path& folder) {
  // The opener is looked up on the search path like a shell would, then started by its path.
  const std::string search = env_var("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  for (std::size_t start = 0; start <= search.size();) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string dir = search.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / "xdg-open";
    if (::access(candidate.c_str(), X_OK) == 0)
      return launch_detached(candidate, {folder.string()});
  }
  return std::unexpected(system_error(ENOENT));
}

Result<void> make_executable(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0755) != 0) return std::unexpected(last_system_error());
  return {};
}

}  // namespace movarin::platform
