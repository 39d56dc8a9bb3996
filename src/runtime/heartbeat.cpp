// The heartbeat.
#include "runtime/heartbeat.h"

#include "core/text.h"
#include "platform/env.h"
#include "platform/host.h"
#include "runtime/device_record.h"

namespace movarin {

HeartbeatRequest heartbeat_request(const StoredAgentConfig& config, std::string_view mode) {
  HeartbeatRequest request;
  request.version = config.version;
  request.platform = config.platform;
  // A host name that cannot be read is sent as "unknown-host" rather than failing the heartbeat.
  request.hostname = platform::read_host_name().value_or("unknown-host");
  // `OS` is sent only when it is set and is valid UTF-8; otherwise `os_build` keeps its default.
  if (auto os = platform::env_var("OS"); os && is_valid_utf8(*os)) request.os_build = *os;
  request.health = "ok";
  request.metadata["mode"] = mode;
  request.metadata["organizationSlug"] = config.organization_slug;
  request.metadata["supportsCommandPolling"] = true;
  return request;
}

Result<void> send_heartbeat(const ApiClient& client, StoredAgentConfig& config,
                            std::string_view mode) {
  auto reply = post_heartbeat(client, heartbeat_request(config, mode));
  if (!reply) return forward_error(reply);
  // The reply's device view and runtime settings replace the stored ones only after the post
  // succeeded.
  apply_device_snapshot(config, std::move(reply->device));
  config.runtime = normalize_runtime_config(std::move(reply->runtime));
  return {};
}

}  // namespace movarin
