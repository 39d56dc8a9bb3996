// File operations on Windows. Every handle is opened with read, write and delete sharing,
// so that an open reader never blocks the rename of a save; MoveFileExW replaces the target
// in one step.
#include <windows.h>

#include "platform/files.h"

#include "platform/system_error.h"

namespace movarin::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::unexpected<AgentError> last_failure() {
  return std::unexpected(last_system_error());
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

Handle open(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return Handle(CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Reads from an open handle to its end.
Result<std::string> read_open_file(const Handle& file) {
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    DWORD count = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr)) return last_failure();
    if (count == 0) break;
    bytes.append(buffer, count);
  }
  return bytes;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  Handle file = open(path, GENERIC_READ, OPEN_EXISTING);
  if (!file.valid()) return last_failure();
  return read_open_file(file);
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  Handle file = open(path, GENERIC_READ, OPEN_EXISTING);
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return std::unexpected(system_error(error));
  }
  return read_open_file(file);
}

Result<void> file_exists(const std::filesystem::path& path) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return last_failure();
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle file = open(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!file.valid()) return last_failure();
  while (!bytes.empty()) {
    DWORD count = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), chunk, &count, nullptr)) return last_failure();
    bytes.remove_prefix(count);
  }
  // The data must be on disk before a rename makes it the live file.
  if (!FlushFileBuffers(file.get())) return last_failure();
  return {};
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // ReplaceFileW swaps the new file in even while a reader holds the old one open with
  // delete sharing, where MoveFileExW is refused under Wine; it needs an existing target, so
  // the first save moves the file into place instead.
  if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                   nullptr)) {
    return {};
  }
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) return std::unexpected(system_error(error));
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_failure();
  }
  return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return last_failure();
  return {};
}

Result<void> create_directories(const std::filesystem::path& path) {
  if (path.empty() || is_folder(path)) return {};
  const std::filesystem::path parent = path.parent_path();
  if (parent != path) {
    if (auto created = platform::create_directories(parent); !created) return created;
  }
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && is_folder(path)) return {};
    return std::unexpected(system_error(error));
  }
  return {};
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  Handle file = open(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (!file.valid()) return last_failure();
  OVERLAPPED whole_file{};
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file)) {
    return last_failure();
  }
  return FileLock(reinterpret_cast<std::intptr_t>(file.release()));
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE))) {
}

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  auto handle = reinterpret_cast<HANDLE>(handle_);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace movarin::platform
