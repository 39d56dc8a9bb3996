// The agent data folder (%PROGRAMDATA%\Movarin\agent), its lock, and the write-then-rename
// replacement that its stores use.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "platform/files.h"

namespace movarin {

// The folder's path; reads PROGRAMDATA anew on every call and creates nothing.
std::filesystem::path agent_data_dir();

// The folder's path after creating it and every missing parent.
Result<std::filesystem::path> ensure_agent_dir();

// `config.json` -> `config.json.tmp`.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// How long a save waits for agent.lock. A save of ours holds it for one write, sync and rename
// of a small file: milliseconds, and well under a second for the largest history on a busy
// disk or a rename that Windows makes wait for a reader (at most two seconds, rarely reached).
// A holder that keeps it longer is no save of ours, and the save goes on without it. Two
// seconds keeps Ctrl-C on `run` prompt and the service's stop (its identity save or a pass's
// save, and its last save, which then waits no more) far inside its 10-second wait hint.
inline constexpr std::chrono::milliseconds kAgentLockWait{2000};

// The folder-wide lock (agent.lock). Writers hold it around their write and rename so that
// two processes never write the same temporary file at once; readers never take it, since
// the rename alone keeps every reader on a whole file. The lock only guards the temporary
// files and must never be why a save fails or hangs: when agent.lock cannot be opened, is not
// one of this account's own (see platform::FileLock) or is still held after kAgentLockWait,
// the result holds no lock and the writer goes on as it would without one. It does not fail
// today.
Result<platform::FileLock> lock_agent_dir(const std::filesystem::path& dir);

// Writes `bytes` to a file made anew at the temporary sibling and moves it over `target` in one
// rename (platform::write_fresh_and_replace: what stood at the temporary path is never written
// to, followed or renamed, and never keeps the save from happening). When anything fails the
// new file is removed again and `target` is still the old file.
// Errors: "Unable to write {}" (temporary path), "Unable to replace {} with {}", naming the
// name the file was made under (the temporary sibling unless that was taken).
Result<void> write_through_temporary(const std::filesystem::path& target, std::string_view bytes);

}  // namespace movarin
