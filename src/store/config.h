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
#include "settings/runtime_config.h"

namespace movarin {

struct StoredAgentConfig {
  std::string server_url;
  std::string device_token;  // in memory always the token itself; the one copy of it
  std::string device_id;
  std::string device_name;
  std::string organization_id;
  std::string organization_name;
  std::string organization_slug;
  std::string platform;
  std::string version;
  RuntimeConfig runtime;
  // The device token as this process last found it in config.json, by loading or saving;
  // none when the record did not come from the file. A save compares it with the token then
  // on disk to tell a token that this process changed from one that another process rotated
  // meanwhile. Only the store sets it, and it is never written.
  std::optional<std::string> token_seen_on_disk;

  bool operator==(const StoredAgentConfig&) const = default;
};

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

// Takes up the token that config.json holds when another process rotated it (a console
// `rotate-token` beside the service): true when `config` now has a token it did not have.
// The file is read under the folder's lock, so that no save is half way between its look at
// the token and its write.
bool take_up_stored_device_token(StoredAgentConfig& config);

// The token that a save writes: the one on disk when it differs from the one last seen there
// and ours is still that one; ours otherwise.
std::string token_to_save(const std::string& ours, const std::optional<std::string>& last_seen,
                          const std::optional<std::string>& on_disk);

// JSON forms. StoredAgentConfig is written with the token as given; the store protects it.
Result<void> read_json(const json::Value& value, StoredAgentConfig& out);
nlohmann::ordered_json to_json(const StoredAgentConfig& config);

}  // namespace movarin
