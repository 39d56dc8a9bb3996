// File operations on Windows. Every handle is opened with read, write and delete sharing and
// readers hold it only for the read. A save replaces its target with one rename, so that the
// target is never missing: ReplaceFileW is not used, since it moves the old file aside first
// (Wine does, and Windows can end with no target at all: ERROR_UNABLE_TO_MOVE_REPLACEMENT)
// and leaves backup files behind. Folders of our own, the files held in them and the agent's
// lock are in own_folder.cpp.
//
// Index of this file:
//   Handles, renames and reads
//   Plain files
//   Entries at a name: cleared without touching what they name
#include <windows.h>

#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/file_names.h"
#include "platform/system_error.h"
#include "platform/win32/entries.h"

namespace movarin::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// [SECTION] Handles, renames and reads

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

// FileDispositionInfoEx and FileRenameInfoEx, which the mingw-w64 headers declare only for a
// _WIN32_WINNT that no build can set (they compare it with an NTDDI value); their values are fixed
// by the Windows ABI.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the file that `file` (opened with DELETE access) is over `to`. First with POSIX
// semantics (Windows 10 1809 and later, on NTFS): the old target leaves the folder at once
// even while readers hold it open, and they keep reading the old content. Older systems,
// other file systems and Wine refuse that form; the plain one also replaces the target in one
// rename, but not while a reader holds it open. Renaming through the handle renames exactly
// the file it holds, whatever its path names by now.
DWORD rename_handle(HANDLE file, const std::filesystem::path& to) {
  const std::wstring& target = to.native();
  const DWORD name_bytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  // FILE_RENAME_INFO ends in the name; the zeroed buffer also terminates it.
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = name_bytes;
  std::memcpy(info->FileName, target.data(), name_bytes);
  if (SetFileInformationByHandle(file, kFileRenameInfoEx, info,
                                 static_cast<DWORD>(buffer.size()))) {
    return ERROR_SUCCESS;
  }
  const DWORD posix = GetLastError();
  if (is_held_by_another(posix)) return posix;
  // The same record, read as FILE_RENAME_INFO: its first member is a BOOLEAN there.
  info->Flags = 0;
  info->ReplaceIfExists = TRUE;
  if (!SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

DWORD rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  Handle source(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!source.valid()) return GetLastError();
  return rename_handle(source.get(), to);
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

}  // namespace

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

Result<void> write_durably(const Handle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD count = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), chunk, &count, nullptr)) return last_failure();
    bytes.remove_prefix(count);
  }
  if (!FlushFileBuffers(file.get())) return last_failure();
  return {};
}

// [SECTION] Plain files

Result<std::string> read_file(const std::filesystem::path& path) {
  Handle file(INVALID_HANDLE_VALUE);
  if (const DWORD error = open_for_read(path, file); error != ERROR_SUCCESS) {
    return std::unexpected(system_error(error));
  }
  return read_open_file(file);
}

Result<std::optional<FileHead>> read_plain(const std::filesystem::path& path, std::uint64_t limit,
                                           bool missing_is_nothing, OverLimit over) {
  Handle file(INVALID_HANDLE_VALUE);
  if (const DWORD error = open_for_read(path, file); error != ERROR_SUCCESS) {
    if (missing_is_nothing && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
      return std::nullopt;
    }
    return std::unexpected(system_error(error));
  }
  // A pipe or a device would wait for a writer, or never end.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail("The path is not a plain file.");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return last_failure();
  return read_up_to(static_cast<std::uint64_t>(size.QuadPart), limit, over,
                    [&](char* into, std::size_t wanted) -> Result<std::size_t> {
                      DWORD count = 0;
                      if (!ReadFile(file.get(), into, static_cast<DWORD>(wanted), &count, nullptr))
                        return last_failure();
                      return count;
                    });
}

Result<void> file_exists(const std::filesystem::path& path) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return last_failure();
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle file = open(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!file.valid()) return last_failure();
  // The data must be on disk before a rename makes it the live file.
  return write_durably(file, bytes);
}

// [SECTION] Entries at a name: cleared without touching what they name

// At once where the system can (POSIX semantics), else once the last handle on it closes.
bool delete_by_handle(HANDLE file) {
  FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE |
                               FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (SetFileInformationByHandle(file, kFileDispositionInfoEx, &now, sizeof now)) return true;
  FILE_DISPOSITION_INFO on_close{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &on_close, sizeof on_close) != 0;
}

DWORD move_open_file(HANDLE file, const std::filesystem::path& to) {
  return retry_briefly([&] { return rename_handle(file, to); }, is_held_by_another);
}

namespace {

// The path of the file that `file` stands for, links resolved, or nothing.
std::optional<std::wstring> final_path(HANDLE file) {
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD size = GetFinalPathNameByHandleW(file, nullptr, 0, flags);
  if (size == 0) return std::nullopt;
  std::wstring path(size, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, path.data(), size, flags);
  if (length == 0 || length >= size) return std::nullopt;
  path.resize(length);
  return path;
}

}  // namespace

// Whether `entry` was opened on the name `path` itself. Under Wine a handle on a link to a
// Unix file stands for the file it names, and nothing there reports such a link as one: the
// handle must lead to this very name in its folder, which a link never does.
bool is_entry_itself(HANDLE entry, const std::filesystem::path& path) {
  Handle folder(CreateFileW(path.parent_path().c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return false;
  const std::optional<std::wstring> found = final_path(entry);
  const std::optional<std::wstring> within = final_path(folder.get());
  return found && within && *found == *within + L"\\" + path.filename().native();
}

// Links and folders stay where they are; removing a link through a handle on it would, under
// Wine, remove the file it names (is_entry_itself). False also for a read-only file, one that
// another program holds without delete sharing, or one this account may not remove.
bool clear_entry(const std::filesystem::path& path) {
  Handle entry(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr));
  if (!entry.valid()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(entry.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return false;
  }
  if (!is_entry_itself(entry.get(), path)) return false;
  return delete_by_handle(entry.get());
}

bool name_taken(DWORD error, bool cleared) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
         (cleared && error == ERROR_ACCESS_DENIED);
}

std::expected<void, FreshWriteError> write_fresh_and_replace(const std::filesystem::path& temporary,
                                                             const std::filesystem::path& target,
                                                             std::string_view bytes) {
  auto made = create_fresh(
      temporary, clear_entry(temporary),
      [](const std::filesystem::path& at, bool cleared, bool& taken) -> Result<std::intptr_t> {
        // CREATE_NEW fails on anything at the name, a link included, which is not followed.
        // The file takes the folder's inherited access list; while it is open nobody else may
        // write, rename or remove it.
        HANDLE file =
            CreateFileW(at.c_str(), GENERIC_WRITE | DELETE | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(file);
        const DWORD error = GetLastError();
        taken = name_taken(error, cleared);
        return std::unexpected(system_error(error));
      });
  // Until a file exists, a failure concerns the temporary path, whatever name was tried.
  if (!made) return fresh_failure(false, temporary, std::move(made.error()));
  const std::filesystem::path path = std::move(made->path);
  Handle file(reinterpret_cast<HANDLE>(made->handle));
  // The data must be on disk before a rename makes it the live file.
  if (auto stored = write_durably(file, bytes); !stored) {
    delete_by_handle(file.get());
    return fresh_failure(false, path, std::move(stored.error()));
  }
  if (const DWORD error = move_open_file(file.get(), target); error != ERROR_SUCCESS) {
    delete_by_handle(file.get());
    return fresh_failure(true, path, system_error(error));
  }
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

}  // namespace movarin::platform
