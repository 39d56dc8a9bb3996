// What the two file implementations share about the files the stores write and read.
#pragma once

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

inline std::unexpected<FreshWriteError> fresh_failure(bool renaming,
                                                      const std::filesystem::path& path,
                                                      AgentError error) {
  return std::unexpected(FreshWriteError{renaming, path, std::move(error)});
}

}  // namespace movarin::platform
