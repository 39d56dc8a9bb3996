// RuntimeConfig, the settings that the server dictates (identity, heartbeat and token
// replies carry them); the stored record keeps the last ones it said.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json.h"

namespace movarin {

struct RuntimeConfig {
  std::uint64_t heartbeat_interval_seconds = 0;
  std::uint64_t analysis_poll_interval_seconds = 0;
  std::uint64_t device_offline_after_minutes = 0;
  std::uint64_t max_screenshot_bytes = 0;
  std::vector<std::string> supported_screenshot_mime_types;

  bool operator==(const RuntimeConfig&) const = default;
};

// Zero numbers and an empty MIME list replaced by 30 s, 10 s, 5 min, 5242880 bytes and
// image/png, image/jpeg, image/webp.
RuntimeConfig normalize_runtime_config(RuntimeConfig runtime);
RuntimeConfig default_runtime_config();

Result<void> read_json(const json::Value& value, RuntimeConfig& out);
nlohmann::ordered_json to_json(const RuntimeConfig& runtime);

}  // namespace movarin
