/*
 * Helpers for careful file handling: random sibling names, size-bounded reads of plain files,
 * creation that retries under new names, and a lock wait with a deadline. read_up_to is the
 * chunked loop that enforces the limit from a known size and a read callback. take_lock_within
 * runs the blocking take on a detached thread and shares one counter of abandoned waits across all
 * calls.
 */
#include "platform/file_names.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>

namespace movarin::platform {

std::filesystem::path fresh_sibling(const std::filesystem::path& temporary) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // sizeof counts the terminating zero, so index 35 is the last of the 36 letters; the suffix is a
  // dot and ten of them.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string suffix = ".";
  for (int i = 0; i < 10; ++i) suffix += kLetters[pick(random)];
  std::filesystem::path path = temporary;
  path += suffix;
  return path;
}

Result<std::string> read_plain_file(const std::filesystem::path& path, std::uint64_t limit) {
  // Unlike the if-present readers, this passes false and takes the head as present, and a file
  // over the limit is an error.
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
  // The probe byte is read into the buffer but not kept; head.whole says whether the file ended
  // exactly at the limit.
  auto more = read_some(buffer, 1);
  if (!more) return std::unexpected(std::move(more.error()));
  head.whole = *more == 0;
  return head;
}

Result<FreshFile> create_fresh(const std::filesystem::path& wanted, bool cleared,
                               const CreateAttempt& create) {
  for (int attempt = 0;; ++attempt) {
    // The first attempt uses the wanted name itself only when the caller has cleared it; after
    // that each try draws a random sibling, nine tries at most.
    const std::filesystem::path at = cleared ? wanted : fresh_sibling(wanted);
    bool taken = false;
    auto made = create(at, cleared, taken);
    if (made) return FreshFile{*made, at};
    // Taken again since it was cleared (or, for a spare name, by chance): another name.
    if (!taken || attempt == 8) return std::unexpected(std::move(made.error()));
    cleared = false;
  }
}

namespace {

// Waits that ended before their lock was granted and whose lock is still not granted.
std::atomic<int> locks_given_up{0};

}  // namespace

bool take_lock_within(std::chrono::milliseconds wait, const std::function<bool()>& try_take,
                      std::function<bool()> take, std::function<void()> release) {
  if (try_take()) return true;
  // A wait that gave up earlier and whose thread still blocks stops every later call from starting
  // another thread.
  if (wait <= std::chrono::milliseconds::zero() || locks_given_up.load() > 0) {
    release();
    return false;
  }
  struct Waiting {
    std::mutex mutex;
    std::condition_variable ended_changed;
    bool ended = false;
    bool taken = false;
    bool given_up = false;
  };
  auto waiting = std::make_shared<Waiting>();
  try {
    std::thread([waiting, take = std::move(take), release] {
      const bool taken = take();
      std::lock_guard lock(waiting->mutex);
      // Nobody awaits this lock any more, so whatever take returned is released and the abandoned
      // count drops back.
      if (waiting->given_up) {
        release();
        locks_given_up.fetch_sub(1);
        return;
      }
      if (!taken) release();
      waiting->ended = true;
      waiting->taken = taken;
      waiting->ended_changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: the lock is simply not taken.
    release();
    return false;
  }
  std::unique_lock lock(waiting->mutex);
  if (waiting->ended_changed.wait_for(lock, wait, [&] { return waiting->ended; })) {
    return waiting->taken;
  }
  // Set while holding the mutex after the timed wait failed, so the thread, when take finally
  // returns, releases the lock instead of reporting it.
  waiting->given_up = true;
  locks_given_up.fetch_add(1);
  return false;
}

}  // namespace movarin::platform
