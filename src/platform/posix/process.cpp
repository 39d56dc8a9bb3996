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

// The descriptor that a program started from a held file is run from, in the new process.
constexpr int kHeldProgramFd = STDERR_FILENO + 1;

// Every step reports an errno value; 0 is success. `held` is a descriptor to hand on to the
// new program as `kHeldProgramFd`, or -1.
int prepare(SpawnSetup& setup, int held) {
  // First, before the standard descriptors below could take its number. dup2 leaves the copy
  // open across exec (and glibc clears the flag when the numbers are the same).
  if (held >= 0) {
    if (int error = ::posix_spawn_file_actions_adddup2(setup.actions(), held, kHeldProgramFd))
      return error;
  }
  // A caller's pipes (a console command run by a script) stay open only as long as the
  // caller itself, so the caller's reader sees the end when the agent ends.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (int error = ::posix_spawn_file_actions_addopen(setup.actions(), fd, "/dev/null", flags, 0))
      return error;
  }
  const int first_closed = held >= 0 ? kHeldProgramFd + 1 : kHeldProgramFd;
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), first_closed))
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

// Only the exit status is collected, so that the ended program leaves no zombie behind
// while we run on; when we end first, init takes the program over.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// A child that shares our standard handles but none of our other files, with the default
// signal handling and mask.
Result<void> spawn_sharing_handles(const std::string& program, const std::vector<std::string>& args,
                                   bool search_path) {
  SpawnSetup setup;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  int error = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
  if (error == 0) error = ::posix_spawnattr_setsigmask(setup.attributes(), &none);
  if (error == 0) error = ::posix_spawnattr_setsigdefault(setup.attributes(), &all);
  if (error == 0)
    error = ::posix_spawnattr_setflags(setup.attributes(),
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (error != 0) return std::unexpected(system_error(static_cast<unsigned long>(error)));
  std::vector<std::string> copies;
  copies.reserve(args.size() + 1);
  copies.push_back(program);
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  error = search_path ? ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                       argv.data(), environ)
                      : ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                      argv.data(), environ);
  if (error != 0) return std::unexpected(system_error(static_cast<unsigned long>(error)));
  reap_in_background(pid);
  return {};
}

}  // namespace

Result<void> launch_process(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  return spawn_sharing_handles(program.native(), args, false);
}

Result<void> open_folder(const std::filesystem::path& folder) {
  return spawn_sharing_handles("xdg-open", {folder.native()}, true);
}

namespace {

// Runs the file at `executable` with `program` as its name (argv[0]), handing `held` on (or
// none, -1).
Result<void> spawn_detached(const std::string& executable, const std::string& program,
                            const std::vector<std::string>& args, int held = -1) {
  SpawnSetup setup;
  if (int error = prepare(setup, held))
    return std::unexpected(system_error(static_cast<unsigned long>(error)));
  std::vector<std::string> copies;
  copies.reserve(args.size() + 1);
  copies.push_back(program);
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int error = ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(),
                                argv.data(), environ)) {
    return std::unexpected(system_error(static_cast<unsigned long>(error)));
  }
  reap_in_background(pid);
  return {};
}

}  // namespace

Result<void> launch_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
  return spawn_detached(program.native(), program.native(), args);
}

Result<void> launch_detached(const HeldFile& program, const std::vector<std::string>& args) {
  // The held file goes to the new process as a descriptor of its own and is run through
  // /proc/self: the program is read from the open file and never looked up by its path
  // again. A script is reopened by its interpreter under that name after the exec, so the
  // descriptor must be the new process's own, open for as long as it runs: ours may be
  // closed by then.
  return spawn_detached("/proc/self/fd/" + std::to_string(kHeldProgramFd), program.path().native(),
                        args, static_cast<int>(program.native()));
}

}  // namespace movarin::platform
