// The Windows service control manager, called directly.
#include <windows.h>

#include "platform/service_manager.h"

#include <utility>
#include <vector>

#include "platform/system_error.h"
#include "platform/win32/utf16.h"

namespace movarin::platform {

// Owns one service handle and closes it when destroyed; a null handle is left alone.
struct ServiceHandle::Impl {
  SC_HANDLE handle = nullptr;
  ~Impl() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

struct ServiceManager::Impl {
  SC_HANDLE handle = nullptr;
  ~Impl() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

namespace {

// Reads the thread's last error, so each caller uses it right after the call that failed.
std::unexpected<AgentError> last_error() {
  return std::unexpected(last_system_error());
}

// Keeps the six fields the two status structures share, in the same order as the other overload;
// the process id and flags are dropped.
ServiceStatus from_native(const SERVICE_STATUS_PROCESS& s) {
  return {s.dwServiceType,   s.dwCurrentState, s.dwControlsAccepted,
          s.dwWin32ExitCode, s.dwCheckPoint,   s.dwWaitHint};
}

ServiceStatus from_native(const SERVICE_STATUS& s) {
  return {s.dwServiceType,   s.dwCurrentState, s.dwControlsAccepted,
          s.dwWin32ExitCode, s.dwCheckPoint,   s.dwWaitHint};
}

// Gives ownership of a newly opened handle to a ServiceHandle, so it is closed on every later
// path.
ServiceHandle wrap(SC_HANDLE handle) {
  auto impl = std::make_unique<ServiceHandle::Impl>();
  impl->handle = handle;
  return ServiceHandle(std::move(impl));
}

}  // namespace

ServiceHandle::ServiceHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and destructor are defaulted here, where Impl is complete and the unique_ptr can
// delete it.
ServiceHandle::ServiceHandle(ServiceHandle&&) noexcept = default;
ServiceHandle& ServiceHandle::operator=(ServiceHandle&&) noexcept = default;
ServiceHandle::~ServiceHandle() = default;

// The null arguments leave the load order group, tag, dependencies, account and password as they
// are; the command line and display name are always replaced.
Result<void> ServiceHandle::change_config(const ServiceConfig& config) {
  const std::wstring command_line = win32::to_wide(config.command_line);
  const std::wstring display_name = win32::to_wide(config.display_name);
  if (!ChangeServiceConfigW(impl_->handle, config.service_type, config.start_type,
                            config.error_control, command_line.c_str(), nullptr, nullptr, nullptr,
                            nullptr, nullptr, display_name.c_str())) {
    return last_error();
  }
  return {};
}

Result<void> ServiceHandle::change_description(const std::string& description) {
  std::wstring text = win32::to_wide(description);
  // The description struct takes a non-const pointer, so it points into the local wide string,
  // which lives through the call.
  SERVICE_DESCRIPTIONW info{text.data()};
  if (!ChangeServiceConfig2W(impl_->handle, SERVICE_CONFIG_DESCRIPTION, &info)) return last_error();
  return {};
}

Result<void> ServiceHandle::change_delayed_auto_start(bool delayed) {
  SERVICE_DELAYED_AUTO_START_INFO info{delayed ? TRUE : FALSE};
  if (!ChangeServiceConfig2W(impl_->handle, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info)) {
    return last_error();
  }
  return {};
}

Result<void> ServiceHandle::start() {
  // Passes no arguments to the service's main function.
  if (!StartServiceW(impl_->handle, 0, nullptr)) return last_error();
  return {};
}

// Returns the status the service reported in answer to the control, not a fresh query.
Result<ServiceStatus> ServiceHandle::control(std::uint32_t code) {
  SERVICE_STATUS status{};
  if (!ControlService(impl_->handle, code, &status)) return last_error();
  return from_native(status);
}

Result<ServiceStatus> ServiceHandle::query_status() {
  SERVICE_STATUS_PROCESS status{};
  // Not used: the buffer is exactly one SERVICE_STATUS_PROCESS, which is all this info level
  // returns.
  DWORD needed = 0;
  if (!QueryServiceStatusEx(impl_->handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed)) {
    return last_error();
  }
  return from_native(status);
}

// Only marks the service; the system removes it once it has stopped and every handle to it is
// closed.
Result<void> ServiceHandle::mark_for_deletion() {
  if (!DeleteService(impl_->handle)) return last_error();
  return {};
}

Result<ServiceManager> ServiceManager::open(std::uint32_t access) {
  // Null machine and database names mean the local machine's active service database.
  SC_HANDLE handle = OpenSCManagerW(nullptr, nullptr, access);
  if (handle == nullptr) return last_error();
  auto impl = std::make_unique<Impl>();
  impl->handle = handle;
  return ServiceManager(std::move(impl));
}

ServiceManager::ServiceManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServiceManager::ServiceManager(ServiceManager&&) noexcept = default;
ServiceManager& ServiceManager::operator=(ServiceManager&&) noexcept = default;
ServiceManager::~ServiceManager() = default;

Result<ServiceHandle> ServiceManager::create_service(const std::string& name, std::uint32_t access,
                                                     const ServiceConfig& config) {
  const std::wstring wide_name = win32::to_wide(name);
  const std::wstring display_name = win32::to_wide(config.display_name);
  const std::wstring command_line = win32::to_wide(config.command_line);
  // Null group, tag, dependencies, account and password: no load ordering, no dependencies, and
  // the service runs as LocalSystem.
  SC_HANDLE handle =
      CreateServiceW(impl_->handle, wide_name.c_str(), display_name.c_str(), access,
                     config.service_type, config.start_type, config.error_control,
                     command_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (handle == nullptr) return last_error();
  return wrap(handle);
}

Result<ServiceHandle> ServiceManager::open_service(const std::string& name, std::uint32_t access) {
  const std::wstring wide_name = win32::to_wide(name);
  SC_HANDLE handle = OpenServiceW(impl_->handle, wide_name.c_str(), access);
  if (handle == nullptr) return last_error();
  return wrap(handle);
}

// GetModuleFileNameW returns the buffer size when it truncates, so the buffer doubles until the
// length falls short of it: a 300-character path fills 260 slots, then fits in 520.
Result<std::filesystem::path> current_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return last_error();
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

// The dispatcher's table holds plain function pointers; one service per process.
ServiceMain g_service_main = nullptr;

// The dispatcher's arguments are ignored; the function saved by run_control_dispatcher runs on the
// thread the dispatcher starts for the service.
void WINAPI native_service_main(DWORD, LPWSTR*) {
  if (g_service_main != nullptr) g_service_main();
}

// Pairs the caller's handler with its context so the one native callback can forward to any
// handler.
struct HandlerRegistration {
  ControlHandler handler;
  void* context;
};

DWORD WINAPI native_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context) {
  auto* registration = static_cast<HandlerRegistration*>(context);
  return registration->handler(control, event_type, event_data, registration->context);
}

}  // namespace

Result<void> run_control_dispatcher(const std::string& name, ServiceMain service_main) {
  // Set before the dispatcher starts, because native_service_main reads it from the service's own
  // thread.
  g_service_main = service_main;
  std::wstring wide_name = win32::to_wide(name);
  // The table ends with a null entry and points into wide_name, which stays alive because the call
  // blocks until the service has stopped.
  SERVICE_TABLE_ENTRYW table[] = {{wide_name.data(), native_service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return last_error();
  return {};
}

Result<StatusHandle> register_control_handler(const std::string& name, ControlHandler handler,
                                              void* context) {
  // Lives as long as the process: the system may call the handler until the process ends.
  auto* registration = new HandlerRegistration{handler, context};
  const std::wstring wide_name = win32::to_wide(name);
  SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(wide_name.c_str(), native_handler, registration);
  if (handle == nullptr) {
    // The error is read before the delete so that freeing memory cannot replace the last error.
    AgentError error = last_system_error();
    delete registration;
    return std::unexpected(std::move(error));
  }
  return StatusHandle{reinterpret_cast<std::uintptr_t>(handle)};
}

Result<void> set_service_status(StatusHandle handle, const ServiceStatus& status) {
  // The zero fills the service-specific exit code, which this status never carries.
  SERVICE_STATUS native{status.service_type,
                        status.current_state,
                        status.controls_accepted,
                        status.win32_exit_code,
                        0,
                        status.checkpoint,
                        status.wait_hint_ms};
  if (!SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle.value), &native)) {
    return last_error();
  }
  return {};
}

}  // namespace movarin::platform
