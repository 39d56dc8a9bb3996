// Normalising and the JSON forms of RuntimeConfig.
#include "settings/runtime_config.h"

namespace movarin {

// Zero stands for unset. For example, a heartbeat of 0 becomes 30 while 45 stays 45, and any
// nonzero value is kept whatever its size. The MIME list is replaced only when it is empty.
RuntimeConfig normalize_runtime_config(RuntimeConfig runtime) {
  auto or_default = [](std::uint64_t& value, std::uint64_t fallback) {
    if (value == 0) value = fallback;
  };
  or_default(runtime.heartbeat_interval_seconds, 30);
  or_default(runtime.analysis_poll_interval_seconds, 10);
  or_default(runtime.device_offline_after_minutes, 5);
  or_default(runtime.max_screenshot_bytes, 5242880);
  if (runtime.supported_screenshot_mime_types.empty()) {
    runtime.supported_screenshot_mime_types = {"image/png", "image/jpeg", "image/webp"};
  }
  return runtime;
}

// An all-zero record, so every field takes its fallback.
RuntimeConfig default_runtime_config() {
  return normalize_runtime_config({});
}

// The field names here match those that to_json writes, so a written record reads back as the same
// values.
Result<void> read_json(const json::Value& value, RuntimeConfig& out) {
  return json::read_object(
      value, "RuntimeConfig",
      {json::field("heartbeatIntervalSeconds", out.heartbeat_interval_seconds),
       json::field("analysisPollIntervalSeconds", out.analysis_poll_interval_seconds),
       json::field("deviceOfflineAfterMinutes", out.device_offline_after_minutes),
       json::field("maxScreenshotBytes", out.max_screenshot_bytes),
       json::field("supportedScreenshotMimeTypes", out.supported_screenshot_mime_types)});
}

// An ordered_json keeps insertion order, so the keys come out in the order assigned here.
nlohmann::ordered_json to_json(const RuntimeConfig& runtime) {
  nlohmann::ordered_json out;
  out["heartbeatIntervalSeconds"] = runtime.heartbeat_interval_seconds;
  out["analysisPollIntervalSeconds"] = runtime.analysis_poll_interval_seconds;
  out["deviceOfflineAfterMinutes"] = runtime.device_offline_after_minutes;
  out["maxScreenshotBytes"] = runtime.max_screenshot_bytes;
  out["supportedScreenshotMimeTypes"] = runtime.supported_screenshot_mime_types;
  return out;
}

}  // namespace movarin
