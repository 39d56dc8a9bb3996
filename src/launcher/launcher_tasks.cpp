// The launcher's background tasks.
#include "launcher/launcher_tasks.h"

#include <chrono>
#include <fmt/format.h>

#include "runtime/agent_loop.h"
#include "runtime/device_record.h"

namespace movarin {
namespace {

Result<LauncherTaskSuccess> refresh_device(std::stop_token stop) {
  auto config = load_agent_config();
  if (!config) return forward_error(config);
  auto refreshed = refresh_identity(*config, std::move(stop));
  if (!refreshed) return forward_error(refreshed);
  // A registration saved meanwhile stands; the window then shows that device.
  if (auto saved = save_agent_config(*refreshed); !saved) return forward_error(saved);
  std::string text = fmt::format("Device '{}' is synced with organization '{}'.",
                                 refreshed->device_name, refreshed->organization_name);
  return LauncherTaskSuccess{std::move(*refreshed), std::move(text)};
}

Result<LauncherTaskSuccess> sync_now(const std::stop_token& stop) {
  auto config = load_agent_config();
  if (!config) return forward_error(config);
  // Unlike the service, nothing here waits for a pass to finish: the process is ending and
  // must end promptly, so a stop cancels the requests at once.
  DeferredCancel cancel(std::chrono::steady_clock::duration::zero());
  std::stop_callback forward(stop, [&cancel] { cancel.request_stop(); });
  ShutdownFlag never;  // the one-pass form has no shutdown branch
  if (auto ran = run_agent(*config, true, never, system_loop_clock(), cancel); !ran) {
    return forward_error(ran);
  }
  if (auto saved = save_agent_config(*config); !saved) return forward_error(saved);
  return LauncherTaskSuccess{std::move(*config),
                             "Heartbeat and command sync finished successfully."};
}

Result<LauncherTaskSuccess> register_device(const std::string& server_url,
                                            const std::string& activation_code,
                                            const std::string& device_name, std::stop_token stop) {
  auto config = register_agent(server_url, activation_code, device_name, std::move(stop));
  if (!config) return forward_error(config);
  std::string text = fmt::format("Registered '{}' for organization '{}'.", config->device_name,
                                 config->organization_name);
  return LauncherTaskSuccess{std::move(*config), std::move(text)};
}

void send_result(LauncherTaskSender results, Result<LauncherTaskSuccess> outcome,
                 const std::stop_token& stop) {
  if (outcome) {
    results.send(std::move(*outcome));
    return;
  }
  // A request cut short by the process ending is nobody's failure to hear about.
  if (stop.stop_requested()) return;
  // A window that no longer listens makes the send fail; that is no error of the task.
  results.send(LauncherTaskFailure{outcome.error().outer_message()});
}

}  // namespace

void refresh_device_task(LauncherTaskSender results, std::stop_token stop) {
  send_result(std::move(results), refresh_device(stop), stop);
}

void sync_now_task(LauncherTaskSender results, std::stop_token stop) {
  send_result(std::move(results), sync_now(stop), stop);
}

void register_device_task(LauncherTaskSender results, std::string server_url,
                          std::string activation_code, std::string device_name,
                          std::stop_token stop) {
  send_result(std::move(results), register_device(server_url, activation_code, device_name, stop),
              stop);
}

}  // namespace movarin
