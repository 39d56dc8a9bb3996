// Well-known folders on Linux: /var/lib for machine-wide data, the XDG data home per user,
// TMPDIR or /tmp for temporary files.
#include "platform/paths.h"

#include "core/text.h"
#include "platform/env.h"

namespace movarin::platform {

std::filesystem::path program_data_root() {
  if (auto value = env_var("PROGRAMDATA")) return path_from_utf8(*value);
  return "/var/lib";
}

Result<std::filesystem::path> local_app_data_dir() {
  if (auto value = env_var("XDG_DATA_HOME"); value && !value->empty()) {
    return path_from_utf8(*value);
  }
  auto home = env_var("HOME");
  if (!home || home->empty()) {
    return fail("The per-user data folder is unknown: neither XDG_DATA_HOME nor HOME is set.");
  }
  return path_from_utf8(*home) / ".local" / "share";
}

std::filesystem::path temp_dir() {
  if (auto value = env_var("TMPDIR"); value && !value->empty()) return path_from_utf8(*value);
  return "/tmp";
}

}  // namespace movarin::platform
