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
  auto head = read_plain(path, limit, false, OverLimit::Fail);
  if (!head) return std::unexpected(std::move(head.error()));
  return std::move((*head)->bytes);
}

Result<std::optional<std::string>> read_plain_file_if_present(const std::filesystem::path& path,
                                                              std::uint64_t limit) {
  auto head = read_plain(path, limit, true, OverLimit::Fail);
  if (!head) return std::unexpected(std::move(head.error()));
  if (!*head) return std::nullopt;
  return std::move((*head)->bytes);
}

Result<std::optional<FileHead>> read_plain_file_head_if_present(const std::filesystem::path& path,
                                                                std::uint64_t limit) {
  return read_plain(path, limit, true, OverLimit::Cut);
}

AgentError file_too_large(std::uint64_t limit) {
  return AgentError(fmt::format("The file is larger than {} bytes.", limit));
}

Result<std::optional<FileHead>> read_up_to(
    std::uint64_t size, std::uint64_t limit, OverLimit over,
    const std::function<Result<std::size_t>(char* into, std::size_t wanted)>& read_some) {
  if (size > limit && over == OverLimit::Fail) return std::unexpected(file_too_large(limit));
  FileHead head;
  head.bytes.reserve(static_cast<std::size_t>(std::min(size, limit)));
  char buffer[64 * 1024];
  // One byte past the limit is enough to tell a file that grew after the look at its size; a
  // head that is cut anyway stops at the limit, so that it never outgrows what was reserved.
  const std::uint64_t most = over == OverLimit::Cut ? limit : limit + 1;
  while (head.bytes.size() < most) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, most - head.bytes.size()));
    auto count = read_some(buffer, wanted);
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count == 0) return head;
    head.bytes.append(buffer, *count);
  }
  if (over == OverLimit::Fail) return std::unexpected(file_too_large(limit));
  auto more = read_some(buffer, 1);
  if (!more) return std::unexpected(std::move(more.error()));
  head.whole = *more == 0;
  return head;
}

}  // namespace movarin::platform
