// Update installation: the installer cache in the temporary folder, the verified download
// and the start of the installer, which is never waited for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/version.h"
#include "store/config.h"

namespace movarin {

inline constexpr std::string_view kUpdaterUserAgent = "movarin-agent-updater/" MOVARIN_VERSION;

// The most an installer download may bring; a longer one cannot be read. The agent's
// installers run to some tens of megabytes; the bound leaves several times that, and keeps a
// server that never ends its answer from filling the temporary folder's disk. The download
// goes to disk as it arrives, so memory never holds it.
inline constexpr std::uint64_t kInstallerLimit = 256u << 20;

struct UpdateLaunch {
  std::string from_version;
  std::string target_version;
  std::string installer_url;
  std::filesystem::path installer_path;
  bool mandatory = false;
};

// Follows the server's updateAvailable and mandatory flags, never a local comparison. A
// cached installer whose SHA-256 matches the release is started as it is; otherwise the
// download is checked before anything is written. `stop` ends the requests promptly.
Result<UpdateLaunch> install_update(const StoredAgentConfig& config, bool silent,
                                    std::stop_token stop = {});

// <temp>/Movarin/updates/MovarinSetup-<version>.exe, the folder created with its parents.
Result<std::filesystem::path> prepare_installer_path(std::string_view version);

// ASCII letters, digits, '-', '.' and '_' stay; every other character becomes one '_', so a
// version from the server can never reach outside the installer folder.
std::string sanitize_file_name(std::string_view text);

// The installer's switches: the five of an unattended installation, or none.
std::vector<std::string> installer_arguments(bool silent);

Result<void> launch_installer(const std::filesystem::path& path, bool silent);

}  // namespace movarin
