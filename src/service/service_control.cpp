// Registration and control of the agent's Windows service.
#include "service/service_control.h"

#include "core/command_line.h"
#include "core/text.h"
#include "store/config.h"

namespace movarin {
namespace {

namespace p = platform;

// The rights the install asks for on the service handle: it changes the configuration, description
// and delayed start through it.
constexpr std::uint32_t kInstallServiceAccess = p::kServiceChangeConfig | p::kServiceQueryStatus |
                                                p::kServiceStart | p::kServiceStop | p::kDelete;

template <class T>
Result<T> context(Result<T> result, const char* message) {
  // Attaches `message` to a failure through with_context; the success value is returned as is.
  return with_context(std::move(result), message);
}

Result<p::ServiceManager> connect(std::uint32_t access) {
  return context(p::ServiceManager::open(access), "Unable to connect to Windows Service Manager.");
}

Result<p::ServiceHandle> open_for(std::uint32_t access) {
  // Only the connect right is needed on the manager; the requested `access` goes to the service
  // handle.
  auto manager = connect(p::kScManagerConnect);
  if (!manager) return forward_error(manager);
  return context(open_agent_service(*manager, access),
                 "Unable to open the Movarin Windows service.");
}

}  // namespace

std::string service_command_line(const std::filesystem::path& executable) {
  // Example: an executable path with a space comes out quoted, followed by `service-run` unquoted.
  return windows_command_line({path_text(executable), kServiceRunArgument});
}

std::optional<std::string> service_state_text(std::uint32_t state) {
  static constexpr const char* kTexts[] = {"Stopped", "StartPending",    "StopPending",
                                           "Running", "ContinuePending", "PausePending",
                                           "Paused"};
  // States are 1-based: 4 maps to kTexts[3], "Running"; 0 or 8 gives nothing.
  if (state < 1 || state > 7) return std::nullopt;
  return kTexts[state - 1];
}

Result<p::ServiceHandle> open_agent_service(p::ServiceManager& manager, std::uint32_t access) {
  return manager.open_service(kServiceName, access);
}

Result<void> install_service() {
  // Loading carries an older per-user configuration over into the machine-wide file, under
  // the account of the user who installs; its outcome does not matter here.
  (void)load_agent_config();
  // Creating a service needs the create right on the manager besides connecting.
  auto manager = connect(p::kScManagerConnect | p::kScManagerCreateService);
  if (!manager) return forward_error(manager);
  auto executable =
      context(p::current_executable_path(), "Unable to determine Movarin agent executable path.");
  if (!executable) return forward_error(executable);

  const p::ServiceConfig config{p::kServiceWin32OwnProcess, p::kServiceAutoStart,
                                p::kServiceErrorNormal, service_command_line(*executable),
                                kServiceDisplayName};
  // Creating comes first; only when that fails is an existing service opened with the same rights.
  auto service = manager->create_service(kServiceName, kInstallServiceAccess, config);
  if (!service) {
    // An existing registration is brought up to date instead; why creating failed is moot.
    service = context(open_agent_service(*manager, kInstallServiceAccess),
                      "Unable to create or open the Movarin Windows service.");
    if (!service) return forward_error(service);
  }
  // Written after a fresh creation too, so that a moved executable is registered anew.
  if (auto changed = context(service->change_config(config),
                             "Unable to update the Movarin Windows service configuration.");
      !changed) {
    // The failure already carries its context and is returned as is.
    return changed;
  }
  if (auto described = context(service->change_description(kServiceDescription),
                               "Unable to set the Movarin Windows service description.");
      !described) {
    return described;
  }
  // Some systems refuse delayed start; the service works without it.
  (void)service->change_delayed_auto_start(true);
  return {};
}

Result<void> start_service() {
  auto service = open_for(p::kServiceStart);
  if (!service) return forward_error(service);
  return context(service->start(), "Unable to start the Movarin Windows service.");
}

Result<void> stop_service() {
  // Query status is asked for too, since the state is read before the stop is sent.
  auto service = open_for(p::kServiceStop | p::kServiceQueryStatus);
  if (!service) return forward_error(service);
  auto status = context(service->query_status(), "Unable to query the Movarin service state.");
  if (!status) return forward_error(status);
  // Already stopped counts as success, and no stop control is sent.
  if (status->current_state == p::kServiceStopped) return {};
  auto stopped =
      context(service->control(p::kControlStop), "Unable to stop the Movarin Windows service.");
  if (!stopped) return forward_error(stopped);
  return {};
}

Result<void> uninstall_service() {
  auto service = open_for(p::kDelete | p::kServiceStop | p::kServiceQueryStatus);
  if (!service) return forward_error(service);
  auto status = context(service->query_status(),
                        "Unable to query the Movarin service state before uninstall.");
  if (!status) return forward_error(status);
  // A stop that fails must not keep the service from being marked for deletion.
  if (status->current_state != p::kServiceStopped) (void)service->control(p::kControlStop);
  return context(service->mark_for_deletion(),
                 "Unable to mark the Movarin Windows service for deletion.");
}

Result<std::string> query_service_status() {
  auto service = open_for(p::kServiceQueryStatus);
  if (!service) return forward_error(service);
  constexpr const char* kQueryFailed = "Unable to query the Movarin Windows service state.";
  auto status = context(service->query_status(), kQueryFailed);
  if (!status) return forward_error(status);
  auto text = service_state_text(status->current_state);
  // A state outside 1 to 7 is reported with the same message as a failed query.
  if (!text) return fail(kQueryFailed);
  return *text;
}

}  // namespace movarin
