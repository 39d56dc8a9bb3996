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

// Which enrolment a record holds, and its token.
struct EnrolmentSeen {
  std::string server_url;
  std::string device_id;
  std::string device_token;

  bool operator==(const EnrolmentSeen&) const = default;
};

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
  // The enrolment as this process last found it in config.json, by loading or saving; none
  // when the record did not come from the file (a new registration, a per-user copy). A save
  // compares it with what is on disk then to tell what other processes changed meanwhile.
  // Only the store sets it, and it is never written.
  std::optional<EnrolmentSeen> seen_on_disk;

  bool operator==(const StoredAgentConfig&) const = default;
};

// The most bytes of config.json that are read, and that a save writes. A configuration holds
// a URL, a protected token, a few names and a short list of MIME types: a few kilobytes. The
// limit leaves hundreds of times that, and keeps a file that never ends (a link to a device,
// a file grown by other means) from being read without end.
inline constexpr std::uint64_t kConfigFileLimit = 1u << 20;

// What a holder of the record finds that another process changed in config.json since it
// last read or wrote the file.
//
// The file holds another enrolment when its server URL (as text, as registration stored it)
// or its device id differs from the ones that the holder last saw there. Nothing but
// `register` (and the migration of a per-user copy) writes a record of another server or
// device: a token rotation, by `rotate-token` or by another loop's ROTATE_TOKEN, changes the
// token and the runtime settings only, and identity refreshes and heartbeats change names and
// settings. So the same server URL and device id with another token are the same enrolment
// with its token rotated elsewhere, and the token still belongs to that server and device; a
// registration that the same server answered with the same device id is taken the same way,
// which pairs no token with a server that did not issue it.
enum class StoredChange {
  none,              // nothing of concern; a save wrote the holder's record as it is
  token_rotated,     // the same enrolment, its token rotated elsewhere: the token was taken
  registered_again,  // another enrolment: it stands, and the holder's record is now that one
};

Result<std::filesystem::path> config_file_path();
Result<StoredAgentConfig> load_agent_config();
// Writes the whole record, unless config.json holds another enrolment than the one `config`
// was loaded from: the newer registration stands, nothing is written and `config` becomes the
// stored record, whole (registered_again). Within one enrolment the fields follow the last
// save, but a device token that another process rotated since `config` was loaded is kept,
// unless this process changed the token too: writing back the old one would lock the device
// out (token_rotated). `config` is updated to what is in force, so that its holder goes on
// with it; a holder that talks to the server must build its client anew for another
// enrolment before its next request. A record that did not come from the file is written as
// it is (none).
Result<StoredChange> save_agent_config(StoredAgentConfig& config);

// Takes up what config.json holds when another process changed it (after the server refused
// this holder's token): the stored record whole when it is another enrolment, else its token
// when that differs from the holder's. The file is read under the folder's lock, so that no
// save is half way between its look at the file and its write.
StoredChange take_up_stored_record(StoredAgentConfig& config);

// The token that a save writes: the one on disk when it differs from the one last seen there
// and ours is still that one; ours otherwise.
std::string token_to_save(const std::string& ours, const std::optional<std::string>& last_seen,
                          const std::optional<std::string>& on_disk);

// JSON forms. StoredAgentConfig is written with the token as given; the store protects it.
Result<void> read_json(const json::Value& value, StoredAgentConfig& out);
nlohmann::ordered_json to_json(const StoredAgentConfig& config);

}  // namespace movarin
