// Loading (with the migration of the older per-user file), saving and normalising
// StoredAgentConfig.
#include "store/config.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/protect.h"
#include "store/agent_dir.h"

namespace movarin {
namespace {

constexpr std::string_view kConfigFile = "config.json";

// The file never holds the token in the clear: it stores the machine-protected bytes in
// Base64. A value that does not decode, unprotect or read as UTF-8 is taken as the token
// itself (a legacy per-user file, a file edited by hand); the next save protects it.
std::string token_from_stored(const std::string& stored) {
  auto sealed = base64_decode(stored);
  if (!sealed) return stored;
  auto plain = platform::unprotect_machine_scope(*sealed);
  if (!plain || !is_valid_utf8(*plain)) return stored;
  return std::move(*plain);
}

EnrolmentSeen seen_in(const StoredAgentConfig& config) {
  return {config.server_url, config.device_id, config.device_token};
}

bool same_enrolment(const EnrolmentSeen& seen, const StoredAgentConfig& stored) {
  return stored.server_url == seen.server_url && stored.device_id == seen.device_id;
}

Result<StoredAgentConfig> decode_config(std::string_view bytes) {
  auto config = json::decode<StoredAgentConfig>(bytes);
  if (config) {
    config->device_token = token_from_stored(config->device_token);
    config->seen_on_disk = seen_in(*config);
  }
  return config;
}

Result<std::string> serialize_config(const StoredAgentConfig& config) {
  auto sealed = platform::protect_machine_scope(config.device_token);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  nlohmann::ordered_json document = to_json(config);
  document["deviceToken"] = base64_encode(*sealed);
  auto bytes = json::write_pretty(document);
  // A file that loading would refuse must not be written over one that loads.
  if (bytes && bytes->size() > kConfigFileLimit) {
    return fail(fmt::format("The agent config would be {} bytes, above the limit of {} bytes.",
                            bytes->size(), kConfigFileLimit));
  }
  return bytes;
}

// The record that config.json holds now, as loading returns it; none when the file cannot be
// read or decoded, which leaves a save to this process's record.
std::optional<StoredAgentConfig> current_record_on_disk(const std::filesystem::path& path) {
  auto bytes = platform::read_plain_file(path, kConfigFileLimit);
  if (!bytes) return std::nullopt;
  auto stored = decode_config(*bytes);
  if (!stored) return std::nullopt;
  stored->runtime = normalize_runtime_config(std::move(stored->runtime));
  return std::move(*stored);
}

// Steps 8 to 10 of loading: read, decode and save the legacy per-user configuration.
Result<void> migrate_legacy(const std::filesystem::path& legacy_path) {
  auto bytes =
      with_context(platform::read_plain_file(legacy_path, kConfigFileLimit),
                   fmt::format("Unable to read legacy config {}", quoted_path(legacy_path)));
  if (!bytes) return forward_error(bytes);
  auto legacy = with_context(decode_config(*bytes), "Legacy agent config is invalid JSON.");
  if (!legacy) return forward_error(legacy);
  legacy->seen_on_disk.reset();  // seen in the per-user file, not in the shared one
  auto saved = save_agent_config(*legacy);
  if (!saved) return forward_error(saved);
  return {};
}

// The record that config.json holds now, read under the folder's lock.
std::optional<StoredAgentConfig> read_stored_record() {
  const std::filesystem::path dir = agent_data_dir();
  if (!platform::file_exists(dir / kConfigFile)) return std::nullopt;
  auto lock = lock_agent_dir(dir);
  if (!lock) return std::nullopt;
  return current_record_on_disk(dir / kConfigFile);
}

}  // namespace

Result<std::filesystem::path> config_file_path() {
  auto dir = ensure_agent_dir();
  if (!dir) return dir;
  return *dir / kConfigFile;
}

Result<StoredAgentConfig> load_agent_config() {
  const std::filesystem::path shared = agent_data_dir() / kConfigFile;
  const std::string unable_to_read = fmt::format("Unable to read {}", quoted_path(shared));

  auto bytes = platform::read_plain_file(shared, kConfigFileLimit);
  if (!bytes) {
    // The machine-wide file cannot be read: migrate the older per-user one, if there is one.
    AgentError read_error = std::move(bytes.error());
    auto local = platform::local_app_data_dir();
    if (!local) return std::unexpected(std::move(read_error).with_context(unable_to_read));
    const std::filesystem::path legacy = *local / "Movarin" / "agent" / kConfigFile;
    if (legacy == shared || !platform::file_exists(legacy)) {
      return std::unexpected(std::move(read_error).with_context(unable_to_read));
    }
    if (auto migrated = migrate_legacy(legacy); !migrated) {
      return std::unexpected(std::move(migrated.error())
                                 .with_context(fmt::format("Unable to load shared config from {}",
                                                           quoted_path(shared))));
    }
    bytes = with_context(platform::read_plain_file(shared, kConfigFileLimit), unable_to_read);
    if (!bytes) return forward_error(bytes);
  }

  auto config = with_context(decode_config(*bytes), "Stored agent config is invalid JSON.");
  if (config) config->runtime = normalize_runtime_config(std::move(config->runtime));
  return config;
}

StoredChange take_up_stored_record(StoredAgentConfig& config) {
  std::optional<StoredAgentConfig> stored = read_stored_record();
  if (!stored) return StoredChange::none;
  const EnrolmentSeen& seen = config.seen_on_disk ? *config.seen_on_disk : seen_in(config);
  if (!same_enrolment(seen, *stored)) {
    config = std::move(*stored);
    return StoredChange::registered_again;
  }
  if (stored->device_token == config.device_token) return StoredChange::none;
  config.device_token = stored->device_token;
  config.seen_on_disk = seen_in(*stored);
  return StoredChange::token_rotated;
}

std::string token_to_save(const std::string& ours, const std::optional<std::string>& last_seen,
                          const std::optional<std::string>& on_disk) {
  const bool rotated_elsewhere = last_seen && on_disk && *on_disk != *last_seen;
  const bool changed_here = !last_seen || ours != *last_seen;
  return rotated_elsewhere && !changed_here ? *on_disk : ours;
}

Result<StoredChange> save_agent_config(StoredAgentConfig& config) {
  auto dir = ensure_agent_dir();
  if (!dir) return forward_error(dir);
  const std::filesystem::path target = *dir / kConfigFile;
  // The lock spans the look at the file and the write, so that no registration or rotation
  // saved by another process can fall between the two and be overwritten.
  auto lock = lock_agent_dir(*dir);
  if (!lock) return forward_error(lock);
  StoredChange change = StoredChange::none;
  if (config.seen_on_disk) {
    if (std::optional<StoredAgentConfig> stored = current_record_on_disk(target)) {
      if (!same_enrolment(*config.seen_on_disk, *stored)) {
        config = std::move(*stored);
        return StoredChange::registered_again;
      }
      std::string token = token_to_save(config.device_token, config.seen_on_disk->device_token,
                                        stored->device_token);
      if (token != config.device_token) {
        config.device_token = std::move(token);
        change = StoredChange::token_rotated;
      }
    }
  }
  auto bytes = with_context(serialize_config(config), "Unable to serialize agent config.");
  if (!bytes) return forward_error(bytes);
  auto written = write_through_temporary(target, *bytes);
  if (!written) return forward_error(written);
  config.seen_on_disk = seen_in(config);
  return change;
}

Result<void> read_json(const json::Value& value, StoredAgentConfig& out) {
  return json::read_object(
      value, "StoredAgentConfig",
      {json::field("serverUrl", out.server_url), json::field("deviceToken", out.device_token),
       json::field("deviceId", out.device_id), json::field("deviceName", out.device_name),
       json::field("organizationId", out.organization_id),
       json::field("organizationName", out.organization_name),
       json::field("organizationSlug", out.organization_slug),
       json::field("platform", out.platform), json::field("version", out.version),
       json::field("runtime", out.runtime)});
}

nlohmann::ordered_json to_json(const StoredAgentConfig& config) {
  nlohmann::ordered_json out;
  out["serverUrl"] = config.server_url;
  out["deviceToken"] = config.device_token;
  out["deviceId"] = config.device_id;
  out["deviceName"] = config.device_name;
  out["organizationId"] = config.organization_id;
  out["organizationName"] = config.organization_name;
  out["organizationSlug"] = config.organization_slug;
  out["platform"] = config.platform;
  out["version"] = config.version;
  out["runtime"] = to_json(config.runtime);
  return out;
}

}  // namespace movarin
