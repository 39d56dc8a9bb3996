// What tests expect of the machine that differs between the platforms.
#pragma once

#include <filesystem>
#include <memory>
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

// Puts at `path` a file that exists but cannot be read by any account, root included: a link
// to itself on POSIX systems, a file that this process holds open without sharing on
// Windows. It stays so while the returned holder lives; nullptr when it cannot be made.
std::shared_ptr<void> make_unreadable_file(const std::filesystem::path& path);

// Who may use the file or folder, in the system's own terms: the mode bits in octal ("700")
// on POSIX systems, the access list in SDDL ("D:P(A;OICI;FA;;;SY)...") on Windows.
std::string access_of(const std::filesystem::path& path);

// The access that a folder of the agent's own has: "700", or full access for SYSTEM, the
// Administrators and this account alone, inherited by what it holds, none from its parent.
// nullopt where the system keeps no access lists (Wine shows ones made from the Unix mode).
std::optional<std::string> own_folder_access();

// The per-user local application-data folder for this test: `wanted` where the platform can
// be pointed elsewhere (Linux), else the account's real folder. nullopt when that real folder
// already holds an agent configuration that a test must not touch.
std::optional<std::filesystem::path> per_user_data_folder(ScopedEnv& env,
                                                          const std::filesystem::path& wanted);

}  // namespace movarin::testing
