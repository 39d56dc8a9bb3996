// What the two file implementations share about the files the stores write and read.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/files.h"

namespace movarin::platform {

// A name beside `temporary` that nobody has used: `temporary`, a dot and ten random letters
// or digits. A folder planted at the temporary path must not keep the agent from saving.
std::filesystem::path fresh_sibling(const std::filesystem::path& temporary);

// What a read of a file finds past its limit: an error, or the end of what is read.
enum class OverLimit { Fail, Cut };

// read_plain_file, or nothing when `missing_is_nothing` and the file or its path is not found.
Result<std::optional<FileHead>> read_plain(const std::filesystem::path& path, std::uint64_t limit,
                                           bool missing_is_nothing, OverLimit over);

// "The file is larger than {limit} bytes."
AgentError file_too_large(std::uint64_t limit);

// The bytes of an open file of `size` bytes (as the system tells it) that `read_some` gives,
// a count at a time and 0 at the end, up to `limit`: a file that says it is larger, or grows
// past the limit while it is read, is file_too_large, or with OverLimit::Cut its first
// `limit` bytes, not whole.
Result<std::optional<FileHead>> read_up_to(
    std::uint64_t size, std::uint64_t limit, OverLimit over,
    const std::function<Result<std::size_t>(char* into, std::size_t wanted)>& read_some);

// One exclusive creation of a file at `at`: its handle, or the system's error with `taken` set
// when that error means that something is at the name. `cleared` tells that `at` is the name
// wanted, which was just freed.
using CreateAttempt = std::function<Result<std::intptr_t>(const std::filesystem::path& at,
                                                          bool cleared, bool& taken)>;

struct FreshFile {
  std::intptr_t handle;
  std::filesystem::path path;
};

// Makes a file anew for `wanted`: at `wanted` itself when `cleared` (the caller freed that
// name), otherwise, or when the name is taken again before the file is made, under a spare
// name beside it (fresh_sibling). A failure is the last attempt's error.
Result<FreshFile> create_fresh(const std::filesystem::path& wanted, bool cleared,
                               const CreateAttempt& create);

// Takes a lock within `wait`: `try_take`, which never blocks, first; then `take`, which blocks
// until the lock is granted (true) or the call fails (false), on a thread of its own, so that
// the wait can end while it blocks. True when the lock is held. Otherwise `release` (which
// closes the handle and so lets go of any lock) has run or will: when the wait ends first, the
// thread runs it as soon as `take` returns, and the caller must not use the handle again.
// While a lock given up so is still not granted, whatever held it holds it still: later
// calls, for any lock file, try once and do not wait.
bool take_lock_within(std::chrono::milliseconds wait, const std::function<bool()>& try_take,
                      std::function<bool()> take, std::function<void()> release);

inline std::unexpected<FreshWriteError> fresh_failure(bool renaming,
                                                      const std::filesystem::path& path,
                                                      AgentError error) {
  return std::unexpected(FreshWriteError{renaming, path, std::move(error)});
}

}  // namespace movarin::platform
