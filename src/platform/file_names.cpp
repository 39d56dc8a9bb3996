#include "platform/file_names.h"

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

}  // namespace movarin::platform
