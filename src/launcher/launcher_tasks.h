// The launcher's three background tasks and the one message each sends back to the window.
#pragma once

#include <stop_token>
#include <string>
#include <variant>

#include "core/channel.h"
#include "store/config.h"

namespace movarin {

struct LauncherTaskSuccess {
  StoredAgentConfig config;  // as the task left it, already saved
  std::string status_text;
};
struct LauncherTaskFailure {
  std::string error_text;  // the outermost message of the error only
};
using LauncherTaskResult = std::variant<LauncherTaskSuccess, LauncherTaskFailure>;
using LauncherTaskChannel = Channel<LauncherTaskResult>;
using LauncherTaskSender = LauncherTaskChannel::Sender;
using LauncherTaskReceiver = LauncherTaskChannel::Receiver;

// Each sends exactly one message unless `stop` cut it short, then drops its sending end. A
// window that stopped listening loses the message; the task's saves still happen. `stop` is
// the runtime's: it ends the task's requests when the process ends.
void refresh_device_task(LauncherTaskSender results, std::stop_token stop);
void sync_now_task(LauncherTaskSender results, std::stop_token stop);
void register_device_task(LauncherTaskSender results, std::string server_url,
                          std::string activation_code, std::string device_name,
                          std::stop_token stop);

}  // namespace movarin
