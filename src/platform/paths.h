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

}  // namespace movarin::platform
