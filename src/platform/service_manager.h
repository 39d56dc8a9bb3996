// The service control manager of the local machine, as a thin layer over its calls: the
// real one on Windows, a stand-in of our own elsewhere so that every service path runs here.
// Errors carry the system's own text and code, without context; callers add their sentence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.h"

namespace movarin::platform {

// Win32 values, used unchanged by the stand-in.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kScManagerCreateService = 0x0002;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kDelete = 0x10000;

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

inline constexpr std::uint32_t kServiceAcceptStop = 0x1;

inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;
inline constexpr std::uint32_t kControlPreshutdown = 15;

inline constexpr std::uint32_t kErrorCallNotImplemented = 120;

struct ServiceConfig {
  std::uint32_t service_type = 0;
  std::uint32_t start_type = 0;
  std::uint32_t error_control = 0;
  std::string command_line;
  std::string display_name;
};

struct ServiceStatus {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint_ms = 0;
};

// One opened service; its handle is closed when the object goes.
class ServiceHandle {
 public:
  struct Impl;
  explicit ServiceHandle(std::unique_ptr<Impl> impl);
  ServiceHandle(ServiceHandle&&) noexcept;
  ServiceHandle& operator=(ServiceHandle&&) noexcept;
  ~ServiceHandle();

  // ChangeServiceConfigW with no group, tag, dependencies, account or password.
  Result<void> change_config(const ServiceConfig& config);
  Result<void> change_description(const std::string& description);
  Result<void> change_delayed_auto_start(bool delayed);
  Result<void> start();
  Result<ServiceStatus> control(std::uint32_t code);
  Result<ServiceStatus> query_status();
  Result<void> mark_for_deletion();

 private:
  std::unique_ptr<Impl> impl_;
};

// The manager of the local machine's default services database; closed when the object goes.
class ServiceManager {
 public:
  struct Impl;
  static Result<ServiceManager> open(std::uint32_t access);
  explicit ServiceManager(std::unique_ptr<Impl> impl);
  ServiceManager(ServiceManager&&) noexcept;
  ServiceManager& operator=(ServiceManager&&) noexcept;
  ~ServiceManager();

  // Created to run as LocalSystem (no account name, no password).
  Result<ServiceHandle> create_service(const std::string& name, std::uint32_t access,
                                       const ServiceConfig& config);
  Result<ServiceHandle> open_service(const std::string& name, std::uint32_t access);

 private:
  std::unique_ptr<Impl> impl_;
};

// The full path of the running executable.
Result<std::filesystem::path> current_executable_path();

// --- The service process's side. ---

// The service's entry point; its start arguments are ignored.
using ServiceMain = void (*)();
// A control handler: control code, event type, event data, registration context -> Win32 code.
using ControlHandler = std::uint32_t (*)(std::uint32_t control, std::uint32_t event_type,
                                         void* event_data, void* context);

// The status handle that registration gives; copies refer to the same service.
struct StatusHandle {
  std::uintptr_t value = 0;
};

// Hands the calling thread to the dispatcher with one service entry; returns when the
// service has stopped. Fails when the process was not started by the manager.
Result<void> run_control_dispatcher(const std::string& name, ServiceMain service_main);
Result<StatusHandle> register_control_handler(const std::string& name, ControlHandler handler,
                                              void* context);
Result<void> set_service_status(StatusHandle handle, const ServiceStatus& status);

}  // namespace movarin::platform
