// File operations on Windows. Every handle is opened with read, write and delete sharing and
// readers hold it only for the read. A save replaces its target with one rename, so that the
// target is never missing: ReplaceFileW is not used, since it moves the old file aside first
// (Wine does, and Windows can end with no target at all: ERROR_UNABLE_TO_MOVE_REPLACEMENT)
// and leaves backup files behind.
#include <windows.h>

#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
  void reset(HANDLE handle) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

Handle open(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return Handle(CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Another handle on the file refuses the call for a moment: a program opened it without
// sharing (an indexer, a virus scanner), or, for a rename over it, any reader holds it open
// (Windows without POSIX rename semantics, and Wine, which refuses to replace an open file
// even when every handle shares deletion). Our own readers let go within milliseconds.
bool is_held_by_another(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// Runs `attempt` (returning ERROR_SUCCESS or a system error code) until it succeeds, fails
// for another reason, or about two seconds have passed.
template <class Attempt, class Transient>
DWORD retry_briefly(Attempt attempt, Transient transient) {
  const ULONGLONG deadline = GetTickCount64() + 2000;
  DWORD pause_ms = 1;
  while (true) {
    const DWORD error = attempt();
    if (error == ERROR_SUCCESS || !transient(error) || GetTickCount64() >= deadline) return error;
    Sleep(pause_ms);
    pause_ms = std::min<DWORD>(pause_ms * 2, 8);
  }
}

// FileRenameInfoEx, which the mingw-w64 headers declare only for a _WIN32_WINNT that no
// build can set (they compare it with an NTDDI value); its value is fixed by the Windows ABI.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The rename with POSIX semantics (Windows 10 1809 and later, on NTFS): the old target leaves
// the folder at once even while readers hold it open, and they keep reading the old content.
DWORD rename_posix(const std::filesystem::path& from, const std::filesystem::path& to) {
  Handle source(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!source.valid()) return GetLastError();
  const std::wstring& target = to.native();
  const DWORD name_bytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  // FILE_RENAME_INFO ends in the name; the zeroed buffer also terminates it.
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = name_bytes;
  std::memcpy(info->FileName, target.data(), name_bytes);
  if (!SetFileInformationByHandle(source.get(), kFileRenameInfoEx, info,
                                  static_cast<DWORD>(buffer.size()))) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

DWORD rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const DWORD posix = rename_posix(from, to);
  if (posix == ERROR_SUCCESS || is_held_by_another(posix)) return posix;
  // Older systems, other file systems and Wine refuse the POSIX form: MoveFileExW also
  // replaces the target in one rename, but not while a reader holds it open.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opens the file for reading; a sharing violation is waited out briefly.
DWORD open_for_read(const std::filesystem::path& path, Handle& file) {
  return retry_briefly(
      [&] {
        file.reset(open(path, GENERIC_READ, OPEN_EXISTING).release());
        return file.valid() ? ERROR_SUCCESS : GetLastError();
      },
      [](DWORD error) { return error == ERROR_SHARING_VIOLATION; });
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
  Handle file(INVALID_HANDLE_VALUE);
  if (const DWORD error = open_for_read(path, file); error != ERROR_SUCCESS) {
    return std::unexpected(system_error(error));
  }
  return read_open_file(file);
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  Handle file(INVALID_HANDLE_VALUE);
  if (const DWORD error = open_for_read(path, file); error != ERROR_SUCCESS) {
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
  const DWORD error = retry_briefly([&] { return rename_replacing(from, to); }, is_held_by_another);
  if (error != ERROR_SUCCESS) return std::unexpected(system_error(error));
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
  // A byte-range lock needs only read access. Under C:\ProgramData a lock file that the
  // service or an elevated process created is read-only to other users.
  Handle file = open(path, GENERIC_READ, OPEN_ALWAYS);
  if (!file.valid()) return last_failure();
  OVERLAPPED whole_file{};
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file)) {
    return last_failure();
  }
  return FileLock(reinterpret_cast<std::intptr_t>(file.release()));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  if (held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace movarin::platform
