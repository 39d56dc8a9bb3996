// A stand-in service control manager of our own, so that every service path runs on this
// host. Each registration is a folder under the state root (MOVARIN_SERVICE_ROOT, default
// <program data>/Movarin/services/<name>) holding:
//   registration.json  the values the real manager keeps
//   status.json        the service's last status report
//   control            a FIFO that carries control codes to the service's dispatcher
//   process.lock       locked by the service process while it runs, so a crash is seen
//   start-pid          the process that the last start spawned
//   delete-pending     the service is removed once it has stopped
// Errors use the Win32 codes and texts that the real manager gives.
#include "platform/service_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_error.h"

// The process environment, copied by spawn_service_process so that each service starts with the
// caller's variables.
extern char** environ;

namespace movarin::platform {
namespace fs = std::filesystem;

namespace {

// A set, non-empty value replaces the default state root; an empty value counts as unset (see
// state_root).
constexpr const char* kRootVariable = "MOVARIN_SERVICE_ROOT";
// Set in each spawned service's environment to its registration folder. run_control_dispatcher
// reads it and accepts only when the folder's last component equals the service name.
constexpr const char* kControlVariable = "MOVARIN_SERVICE_CONTROL";
// Written by the service itself into its control FIFO once it has reported stopped.
constexpr std::uint32_t kDispatcherEnd = 0xFFFFFFFF;

// Builds "<text> (os error <code>)" from the table below. Any code missing from the table gets
// "Unknown error". For example, 1062 gives "The service has not been started. (os error 1062)".
std::unexpected<AgentError> win32_error(unsigned code) {
  const char* text = "Unknown error";
  switch (code) {
    case 5:
      text = "Access is denied.";
      break;
    case 1056:
      text = "An instance of the service is already running.";
      break;
    case 1060:
      text = "The specified service does not exist as an installed service.";
      break;
    case 1061:
      text = "The service cannot accept control messages at this time.";
      break;
    case 1062:
      text = "The service has not been started.";
      break;
    case 1063:
      text = "The service process could not connect to the service controller.";
      break;
    case 1072:
      text = "The specified service has been marked for deletion.";
      break;
    case 1073:
      text = "The specified service already exists.";
      break;
  }
  return std::unexpected(AgentError(fmt::format("{} (os error {})", text, code)));
}

// Reads errno as it is now, so it must be called right after the failing call, before anything
// else can change errno.
std::unexpected<AgentError> errno_error() {
  return std::unexpected(last_system_error());
}

fs::path state_root() {
  // The root is read each time it is needed. ServiceManager::open calls this once and keeps the
  // result.
  if (auto root = env_var(kRootVariable); root && !root->empty()) return *root;
  return program_data_root() / "Movarin" / "services";
}

// The JSON goes to "<path>.tmp" first, and path is replaced only after the whole text has been
// written. If the write fails, the function returns before the replace, so the old file stays as
// it was.
Result<void> write_json(const fs::path& path, const nlohmann::json& value) {
  const fs::path temporary = path.string() + ".tmp";
  if (auto written = write_file(temporary, value.dump()); !written) return written;
  return replace_file(temporary, path);
}

// A missing or unreadable file, text that fails to parse (exceptions are off, so parsing yields a
// discarded value), or a top level that is not an object all read as an empty object. Callers then
// fall back to their defaults for every key.
nlohmann::json read_json(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return nlohmann::json::object();
  auto value = nlohmann::json::parse(*text, nullptr, false);
  return value.is_object() ? value : nlohmann::json::object();
}

nlohmann::json to_json(const ServiceStatus& s) {
  // These key names must match the ones status_from_json reads. A rename has to be made in both
  // places.
  return {{"serviceType", s.service_type},
          {"currentState", s.current_state},
          {"controlsAccepted", s.controls_accepted},
          {"win32ExitCode", s.win32_exit_code},
          {"checkpoint", s.checkpoint},
          {"waitHint", s.wait_hint_ms}};
}

// nlohmann's value() throws on a value of another type; a state file edited by hand must not
// end the process, so such a value reads as missing.
std::uint32_t number_or(const nlohmann::json& j, const char* key, std::uint32_t fallback) {
  // Only unsigned integers that fit in 32 bits are accepted. For example, -1, 2.5, "7" and
  // 4294967296 all return the fallback.
  auto found = j.find(key);
  if (found == j.end() || !found->is_number_unsigned() ||
      found->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return fallback;
  }
  return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

std::string text_or(const nlohmann::json& j, const char* key) {
  auto found = j.find(key);
  // Returns an empty string when the key is missing or is not a string. start then hands that
  // empty string to spawn_service_process, which fails with ENOENT.
  return found != j.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ServiceStatus status_from_json(const nlohmann::json& j) {
  ServiceStatus s;
  // With a missing or empty status.json, the defaults describe a stopped own-process service with
  // every other field zero.
  s.service_type = number_or(j, "serviceType", kServiceWin32OwnProcess);
  s.current_state = number_or(j, "currentState", kServiceStopped);
  s.controls_accepted = number_or(j, "controlsAccepted", 0);
  s.win32_exit_code = number_or(j, "win32ExitCode", 0);
  s.checkpoint = number_or(j, "checkpoint", 0);
  s.wait_hint_ms = number_or(j, "waitHint", 0);
  return s;
}

bool process_lock_held(const fs::path& dir) {
  // O_CREAT lets the probe work before any service has run. If the file cannot be opened, the
  // answer is "not held".
  const int fd = ::open((dir / "process.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The non-blocking exclusive lock fails with EWOULDBLOCK only while another open description
  // holds it. That is the service process, from the moment run_control_dispatcher locks the file
  // until that process exits. A probe that succeeds drops its lock again when close runs.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Alive and not a zombie waiting for its parent.
bool process_alive(const fs::path& dir) {
  // The pid comes from start-pid, which start writes after it spawns. If the file is missing or
  // its text does not parse to a positive number, the process counts as not alive.
  auto text = read_file(dir / "start-pid");
  if (!text) return false;
  const int pid = std::atoi(text->c_str());
  // Signal 0 sends nothing; kill only reports whether the pid can be signalled.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  std::getline(stat, line);
  // The state letter sits two characters after the last ')', since the command name inside the
  // parentheses may contain ')' itself. For "812 (svc) Z 1 ...", close is 8 and line[10] is 'Z',
  // so the result is false. A stat file that cannot be read gives an empty line, and the process
  // counts as alive.
  const auto close = line.rfind(')');
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] != 'Z';
}

// The last report, unless the process is gone: then the service is stopped, as the real
// manager sees a service whose process ended without saying so.
ServiceStatus effective_status(const fs::path& dir) {
  // The checks run in order. A report that says stopped is returned as it is. A held process lock
  // means the dispatcher is running, so its report is current. A start-pending report stands while
  // the spawned pid lives, which covers the gap before the dispatcher takes the lock.
  ServiceStatus status = status_from_json(read_json(dir / "status.json"));
  if (status.current_state == kServiceStopped || process_lock_held(dir)) return status;
  if (status.current_state == kServiceStartPending && process_alive(dir)) return status;
  // In every other case the process is gone. The status becomes stopped with exit code 1067 and is
  // written back, so that later reads agree even if a new pid file appears.
  status = {kServiceWin32OwnProcess, kServiceStopped, 0, 1067, 0, 0};
  (void)write_json(dir / "status.json", to_json(status));
  return status;
}

bool delete_pending(const fs::path& dir) {
  return fs::exists(dir / "delete-pending");
}

void remove_if_deleted(const fs::path& dir) {
  std::error_code ignored;
  // Removes the whole folder, including registration.json and the FIFO, so a later open_service
  // returns 1060. Removal errors are ignored.
  if (delete_pending(dir)) fs::remove_all(dir, ignored);
}

// CommandLineToArgvW's rules, the reverse of quote_windows_argument.
std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Whitespace at the end of the line adds no empty argument. A quoted `""`, however, does yield
    // one empty argument.
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1)
            arg += '"';
          else
            quoted = !quoted;
        } else {
          arg.append(n, '\\');
          // Steps back so that the for loop's ++i lands on the character that ended the run,
          // rather than skipping it.
          --i;
        }
      } else if (c == '"') {
        quoted = !quoted;
      } else {
        arg += c;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

Result<int> spawn_service_process(const fs::path& dir, const std::string& command_line) {
  // An empty or all-blank command line has no program to run and is reported as ENOENT.
  std::vector<std::string> args = split_command_line(command_line);
  if (args.empty()) return std::unexpected(system_error(ENOENT));
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    // 24 is the length of "MOVARIN_SERVICE_CONTROL=". Any inherited value is dropped so that the
    // child sees exactly one, pointing at its own folder.
    if (std::strncmp(*e, "MOVARIN_SERVICE_CONTROL=", 24) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(kControlVariable) + "=" + dir.string());
  std::vector<char*> argv;
  // argv and envp point into the strings of args and env_text. Those vectors must not change until
  // posix_spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  // In the child, stdin reads /dev/null, stdout and stderr append to output.log in the
  // registration folder, and every descriptor above stderr is closed.
  const std::string log = (dir / "output.log").string();
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The child starts with no signals blocked, every signal at its default action, and a new
  // session of its own (POSIX_SPAWN_SETSID).
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // posix_spawn does not search PATH. The first word of the command line must therefore be a path
  // to the program, and a relative path is taken from the caller's working directory.
  const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) return std::unexpected(system_error(static_cast<unsigned long>(error)));
  // The child is not waited on here. process_alive is what later tells whether it lives.
  return pid;
}

}  // namespace

struct ServiceHandle::Impl {
  fs::path dir;
  std::uint32_t access = 0;
  // True only when every bit of right was granted when the handle was opened.
  bool allowed(std::uint32_t right) const { return (access & right) == right; }
};

struct ServiceManager::Impl {
  fs::path root;
  // The manager's rights, checked by create_service and open_service; each handle keeps rights of
  // its own.
  std::uint32_t access = 0;
};

ServiceHandle::ServiceHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServiceHandle::ServiceHandle(ServiceHandle&&) noexcept = default;
ServiceHandle& ServiceHandle::operator=(ServiceHandle&&) noexcept = default;
ServiceHandle::~ServiceHandle() = default;

Result<void> ServiceHandle::change_config(const ServiceConfig& config) {
  // Each change_* method rewrites only its own keys after reading the whole file, so the keys it
  // does not touch, such as account or description, are kept. A running service is unaffected;
  // start reads commandLine on its next run.
  if (!impl_->allowed(kServiceChangeConfig)) return win32_error(5);
  const fs::path file = impl_->dir / "registration.json";
  nlohmann::json registration = read_json(file);
  registration["serviceType"] = config.service_type;
  registration["startType"] = config.start_type;
  registration["errorControl"] = config.error_control;
  registration["commandLine"] = config.command_line;
  registration["displayName"] = config.display_name;
  return write_json(file, registration);
}

Result<void> ServiceHandle::change_description(const std::string& description) {
  if (!impl_->allowed(kServiceChangeConfig)) return win32_error(5);
  const fs::path file = impl_->dir / "registration.json";
  nlohmann::json registration = read_json(file);
  registration["description"] = description;
  return write_json(file, registration);
}

Result<void> ServiceHandle::change_delayed_auto_start(bool delayed) {
  if (!impl_->allowed(kServiceChangeConfig)) return win32_error(5);
  const fs::path file = impl_->dir / "registration.json";
  nlohmann::json registration = read_json(file);
  registration["delayedAutoStart"] = delayed;
  return write_json(file, registration);
}

Result<void> ServiceHandle::start() {
  if (!impl_->allowed(kServiceStart)) return win32_error(5);
  if (delete_pending(impl_->dir)) return win32_error(1072);
  if (effective_status(impl_->dir).current_state != kServiceStopped) return win32_error(1056);
  // Start-pending is written before the spawn, with a 2000 ms wait hint. Written after the spawn,
  // it could overwrite the first report of the new process.
  const ServiceStatus pending{kServiceWin32OwnProcess, kServiceStartPending, 0, 0, 0, 2000};
  if (auto written = write_json(impl_->dir / "status.json", to_json(pending)); !written) {
    return written;
  }
  auto registration = read_json(impl_->dir / "registration.json");
  auto pid = spawn_service_process(impl_->dir, text_or(registration, "commandLine"));
  // On a failed spawn the status is reset to stopped, so that a later start is not refused with
  // 1056.
  if (!pid) {
    (void)write_json(impl_->dir / "status.json",
                     to_json({kServiceWin32OwnProcess, kServiceStopped, 0, 0, 0, 0}));
    return std::unexpected(std::move(pid.error()));
  }
  // effective_status needs this pid to keep start-pending until the dispatcher holds the process
  // lock.
  return write_file(impl_->dir / "start-pid", std::to_string(*pid));
}

Result<ServiceStatus> ServiceHandle::control(std::uint32_t code) {
  const bool interrogate = code == kControlInterrogate;
  // Only a stop needs a right, kServiceStop. Interrogate and every other code are sent without a
  // rights check.
  if (!interrogate && code == kControlStop && !impl_->allowed(kServiceStop)) return win32_error(5);
  const ServiceStatus status = effective_status(impl_->dir);
  if (status.current_state == kServiceStopped) return win32_error(1062);
  if (code == kControlStop && (status.controls_accepted & kServiceAcceptStop) == 0) {
    return win32_error(1061);
  }
  // O_NONBLOCK makes the open fail with ENXIO when no process holds the FIFO open for reading;
  // that is reported as 1062. Any other open failure, or a short write, is reported as 1061.
  const int fd = ::open((impl_->dir / "control").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return win32_error(errno == ENXIO ? 1062 : 1061);
  // Writes of four bytes are below PIPE_BUF, so codes from several controllers arrive whole and
  // never interleave.
  const ssize_t written = ::write(fd, &code, sizeof code);
  ::close(fd);
  if (written != sizeof code) return win32_error(1061);
  // The status returned is the one read before the code was sent, not the one after the handler
  // has run.
  return status;
}

Result<ServiceStatus> ServiceHandle::query_status() {
  if (!impl_->allowed(kServiceQueryStatus)) return win32_error(5);
  ServiceStatus status = effective_status(impl_->dir);
  // A stopped service that carries the delete-pending marker is removed here as a side effect of
  // the query.
  if (status.current_state == kServiceStopped) remove_if_deleted(impl_->dir);
  return status;
}

// Removal happens now if the service is already stopped. Otherwise it happens when the service
// reports stopped through set_service_status, or at a later query_status.
Result<void> ServiceHandle::mark_for_deletion() {
  if (!impl_->allowed(kDelete)) return win32_error(5);
  if (delete_pending(impl_->dir)) return win32_error(1072);
  if (auto written = write_file(impl_->dir / "delete-pending", ""); !written) return written;
  if (effective_status(impl_->dir).current_state == kServiceStopped) remove_if_deleted(impl_->dir);
  return {};
}

// Never fails. The manager's rights are only checked when a service is created or opened.
Result<ServiceManager> ServiceManager::open(std::uint32_t access) {
  auto impl = std::make_unique<Impl>();
  impl->root = state_root();
  impl->access = access;
  return ServiceManager(std::move(impl));
}

ServiceManager::ServiceManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServiceManager::ServiceManager(ServiceManager&&) noexcept = default;
ServiceManager& ServiceManager::operator=(ServiceManager&&) noexcept = default;
ServiceManager::~ServiceManager() = default;

Result<ServiceHandle> ServiceManager::create_service(const std::string& name, std::uint32_t access,
                                                     const ServiceConfig& config) {
  if ((impl_->access & kScManagerCreateService) == 0) return win32_error(5);
  const fs::path dir = impl_->root / name;
  // Only registration.json marks a service as existing. A folder without it is reused.
  if (fs::exists(dir / "registration.json")) return win32_error(1073);
  if (auto made = platform::create_directories(dir); !made)
    return std::unexpected(std::move(made.error()));
  const nlohmann::json registration = {
      {"serviceType", config.service_type},   {"startType", config.start_type},
      {"errorControl", config.error_control}, {"commandLine", config.command_line},
      {"displayName", config.display_name},   {"account", "LocalSystem"}};
  if (auto written = write_json(dir / "registration.json", registration); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // An existing FIFO is kept, so a half-finished earlier create does not block this one.
  if (::mkfifo((dir / "control").c_str(), 0600) != 0 && errno != EEXIST) return errno_error();
  auto impl = std::make_unique<ServiceHandle::Impl>();
  impl->dir = dir;
  impl->access = access;
  return ServiceHandle(std::move(impl));
}

// Needs the manager's connect right. The handle's own rights are the ones passed here, whatever
// the manager holds.
Result<ServiceHandle> ServiceManager::open_service(const std::string& name, std::uint32_t access) {
  if ((impl_->access & kScManagerConnect) == 0) return win32_error(5);
  const fs::path dir = impl_->root / name;
  if (!fs::exists(dir / "registration.json")) return win32_error(1060);
  auto impl = std::make_unique<ServiceHandle::Impl>();
  impl->dir = dir;
  impl->access = access;
  return ServiceHandle(std::move(impl));
}

Result<fs::path> current_executable_path() {
  std::error_code error;
  // The link's target is the running program's path as the kernel records it.
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(system_error(static_cast<unsigned long>(error.value())));
  return path;
}

namespace {

// The service process's side: one service per process, as with the real dispatcher.
struct DispatcherState {
  // Set by run_control_dispatcher. A non-empty value tells the other two functions that a
  // dispatcher is running in this process.
  fs::path dir;
  // Kept open after the loop ends so that set_service_status can still write the end code to it.
  int control_fd = -1;
  ControlHandler handler = nullptr;
  void* context = nullptr;
};
DispatcherState g_dispatcher;

}  // namespace

// The environment must name a folder whose last component is name; any mismatch fails with 1063.
Result<void> run_control_dispatcher(const std::string& name, ServiceMain service_main) {
  auto dir = env_var(kControlVariable);
  if (!dir || fs::path(*dir).filename() != name) return win32_error(1063);
  g_dispatcher.dir = *dir;
  const int lock =
      ::open((g_dispatcher.dir / "process.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Blocks until the lock is held. The descriptor is never closed, so the lock lasts until the
  // process exits. That is how process_lock_held tells a running service from a crashed one.
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return win32_error(1063);
  // Read and write, so that the FIFO never reports an end while no controller writes.
  g_dispatcher.control_fd = ::open((g_dispatcher.dir / "control").c_str(), O_RDWR | O_CLOEXEC);
  if (g_dispatcher.control_fd < 0) return win32_error(1063);

  // service_main runs on its own thread while this thread reads control codes and hands them to
  // the registered handler. Codes that arrive before a handler is registered are dropped.
  std::thread service(service_main);
  for (;;) {
    std::uint32_t code = 0;
    const ssize_t got = ::read(g_dispatcher.control_fd, &code, sizeof code);
    // A read cut short by a signal is retried. A short read, an error, or the end code stops the
    // loop, and the thread then waits for service_main to return.
    if (got < 0 && errno == EINTR) continue;
    if (got != sizeof code || code == kDispatcherEnd) break;
    if (g_dispatcher.handler != nullptr) {
      (void)g_dispatcher.handler(code, 0, nullptr, g_dispatcher.context);
    }
  }
  service.join();
  return {};
}

Result<StatusHandle> register_control_handler(const std::string& name, ControlHandler handler,
                                              void* context) {
  // Works only inside a running dispatcher for the same name, so it must be called from within
  // service_main.
  if (g_dispatcher.dir.empty() || g_dispatcher.dir.filename() != name) return win32_error(1063);
  g_dispatcher.handler = handler;
  g_dispatcher.context = context;
  return StatusHandle{1};
}

Result<void> set_service_status(StatusHandle handle, const ServiceStatus& status) {
  // The only handle ever issued is 1. Code 6 is not in win32_error's table, so its text reads
  // "Unknown error".
  if (handle.value != 1 || g_dispatcher.dir.empty()) return win32_error(6);
  if (auto written = write_json(g_dispatcher.dir / "status.json", to_json(status)); !written) {
    return written;
  }
  if (status.current_state == kServiceStopped) {
    // The folder is removed first if it is marked for deletion. The control descriptor stays
    // usable after its path is gone, so the end code still reaches the dispatcher loop and lets
    // run_control_dispatcher return.
    remove_if_deleted(g_dispatcher.dir);
    const std::uint32_t end = kDispatcherEnd;
    (void)!::write(g_dispatcher.control_fd, &end, sizeof end);
  }
  return {};
}

}  // namespace movarin::platform
