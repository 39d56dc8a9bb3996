#include "platform/file_names.h"

#include <algorithm>
#include <fmt/format.h>
#include <random>
#include <string>

namespace movarin::platform {

std::filesystem::path fresh_sibling(const std::filesystem::path& temporary) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string suffix = ".";
  for (int i = 0; i < 10; ++i) suffix += kLetters[pick(random)];
  std::filesystem::path path = temporary;
  path += suffix;
  return path;
}

Result<std::string> read_plain_file(const std::filesystem::path& path, std::uint64_t limit) {
  auto bytes = read_plain(path, limit, false);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::move(**bytes);
}

Result<std::optional<std::string>> read_plain_file_if_present(const std::filesystem::path& path,
                                                              std::uint64_t limit) {
  return read_plain(path, limit, true);
}

AgentError file_too_large(std::uint64_t limit) {
  return AgentError(fmt::format("The file is larger than {} bytes.", limit));
}

Result<std::optional<std::string>> read_up_to(
    std::uint64_t size, std::uint64_t limit,
    const std::function<Result<std::size_t>(char* into, std::size_t wanted)>& read_some) {
  if (size > limit) return std::unexpected(file_too_large(limit));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[64 * 1024];
  // One byte past the limit is enough to tell a file that grew after the look at its size.
  while (bytes.size() <= limit) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size()));
    auto count = read_some(buffer, wanted);
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count == 0) return bytes;
    bytes.append(buffer, *count);
  }
  return std::unexpected(file_too_large(limit));
}

}  // namespace movarin::platform
