// What tests expect of the machine that differs between the platforms.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace movarin::testing {

// The program data root when PROGRAMDATA is not set.
std::filesystem::path default_program_data_root();

// The system's error text for reading a file whose folder does not exist.
std::string missing_folder_error();

// The system's error text for reading a folder as a file.
std::string folder_read_error();

// The per-user local application-data folder for this test: `wanted` where the platform can
// be pointed elsewhere (Linux), else the account's real folder. nullopt when that real folder
// already holds an agent configuration that a test must not touch.
std::optional<std::filesystem::path> per_user_data_folder(ScopedEnv& env,
                                                          const std::filesystem::path& wanted);

}  // namespace movarin::testing
