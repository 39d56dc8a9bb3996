// StoredAgentConfig, the machine-wide record of the device's enrolment and of the settings
// that the server dictates, kept in config.json in the agent data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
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

// The device token as this process last found it in config.json, by loading or saving. A
// save compares it with the token then on disk to tell a token that this process changed from
// one that another process rotated meanwhile. Bookkeeping rather than part of the record: it
// is never written and takes no part in comparisons.
struct TokenOnDisk {
  std::optional<std::string> token;  // none: the record did not come from the file

  bool operator==(const TokenOnDisk&) const { return true; }
};

struct StoredAgentConfig {
  std::string server_url;
  std::string device_token;  // in memory always the token itself
  std::string device_id;
  std::string device_name;
  std::string organization_id;
  std::string organization_name;
  std::string organization_slug;
  std::string platform;
  std::string version;
  RuntimeConfig runtime;
  TokenOnDisk token_on_disk;

  bool operator==(const StoredAgentConfig&) const = default;
};

// Zero numbers and an empty MIME list replaced by 30 s, 10 s, 5 min, 5242880 bytes and
// image/png, image/jpeg, image/webp.
RuntimeConfig normalize_runtime_config(RuntimeConfig runtime);
RuntimeConfig default_runtime_config();

// The most bytes of config.json that are read, and that a save writes. A configuration holds
// a URL, a protected token, a few names and a short list of MIME types: a few kilobytes. The
// limit leaves hundreds of times that, and keeps a file that never ends (a link to a device,
// a file grown by other means) from being read without end.
inline constexpr std::uint64_t kConfigFileLimit = 1u << 20;

Result<std::filesystem::path> config_file_path();
Result<StoredAgentConfig> load_agent_config();
// Writes the whole record. Other fields follow the last save, but a device token that another
// process rotated since `config` was loaded is kept, unless this process changed the token
// too: writing back the old one would lock the device out. `config` is updated to what was
// written, so that its holder goes on with the token that is in force.
Result<void> save_agent_config(StoredAgentConfig& config);

// The device token that config.json holds now, read under the folder's lock so that no save
// is half way between its look at the token and its write; none when the file cannot be read
// or decoded.
std::optional<std::string> read_stored_device_token();

// The token that a save writes: the one on disk when it differs from the one last seen there
// and ours is still that one; ours otherwise.
std::string token_to_save(const std::string& ours, const std::optional<std::string>& last_seen,
                          const std::optional<std::string>& on_disk);

// JSON forms. StoredAgentConfig is written with the token as given; the store protects it.
json::Status read_json(const json::Value& value, RuntimeConfig& out);
json::Status read_json(const json::Value& value, StoredAgentConfig& out);
nlohmann::ordered_json to_json(const RuntimeConfig& runtime);
nlohmann::ordered_json to_json(const StoredAgentConfig& config);

}  // namespace movarin
