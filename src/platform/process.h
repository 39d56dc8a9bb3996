// Starting other programs that run on their own: the caller never waits for them and they
// outlive it. Errors carry the system's own text and code, without context.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/files.h"

namespace movarin::platform {

// Starts the file `program` itself with `args` (UTF-8, each one argument). The new process
// gets this process's environment and current folder but no open file of ours (no pipe the
// caller reads our output from stays open in it), and is never waited for.
Result<void> launch_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args);

// The same for a file held open: what starts is the held file itself, whatever has happened
// to its path since it was opened.
Result<void> launch_detached(const HeldFile& program, const std::vector<std::string>& args);

// Starts the file `program` with `args` as a child that shares this process's environment,
// current folder and standard input, output and error, and is never waited for; on POSIX its
// exit status is collected so that it leaves no zombie behind.
Result<void> launch_process(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

// Opens the folder in the desktop's file manager (Explorer on Windows, the desktop's folder
// opener `xdg-open` elsewhere) without waiting for it.
Result<void> open_folder(const std::filesystem::path& folder);

}  // namespace movarin::platform
