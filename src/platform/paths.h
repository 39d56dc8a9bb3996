// Well-known folders of the system.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace movarin::platform {

// PROGRAMDATA when it is set (its value unchanged), else the system's default root for
// machine-wide application data ("C:\ProgramData" on Windows, /var/lib elsewhere).
std::filesystem::path program_data_root();

// The per-user local application-data folder of the account running the process.
Result<std::filesystem::path> local_app_data_dir();

// The temporary folder of the running process: TMPDIR when set and not empty, else /tmp;
// on Windows what GetTempPath2W reports, or GetTempPathW where the system lacks it.
std::filesystem::path temp_dir();

}  // namespace movarin::platform
