// File operations on Windows. Every handle is opened with read, write and delete sharing and
// readers hold it only for the read. A save replaces its target with one rename, so that the
// target is never missing: ReplaceFileW is not used, since it moves the old file aside first
// (Wine does, and Windows can end with no target at all: ERROR_UNABLE_TO_MOVE_REPLACEMENT)
// and leaves backup files behind.
//
// Index of this file:
//   Handles, renames and reads
//   Plain files
//   Entries at a name: cleared without touching what they name
//   Accounts and access lists
//   Own folders and the files held in them
//   The agent's lock
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/win32/entries.h"

namespace movarin::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// [SECTION] Handles, renames and reads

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

// Writes all of `bytes` and waits until they are on disk.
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

}  // namespace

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

}  // namespace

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

namespace {

// [SECTION] Accounts and access lists

std::unexpected<OwnFolderError> folder_failure(AgentError error) {
  return std::unexpected(OwnFolderError{.not_ours = false, .error = std::move(error)});
}

std::unexpected<OwnFolderError> folder_refusal(std::string message) {
  return std::unexpected(OwnFolderError{.not_ours = true, .error = AgentError(std::move(message))});
}

// A buffer the system allocated with LocalAlloc.
struct LocalMemory {
  void* pointer = nullptr;
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (pointer != nullptr) LocalFree(pointer);
  }
};

// The token's user and the owner it gives new objects (an elevated administrator's files
// belong to the Administrators group).
struct Account {
  std::vector<std::byte> user;
  std::vector<std::byte> owner;
  std::wstring user_text;
};

DWORD token_part(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<std::byte>& out) {
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return GetLastError();
  out.resize(size);
  if (!GetTokenInformation(token, kind, out.data(), size, &size)) return GetLastError();
  return ERROR_SUCCESS;
}

Result<Account> current_account() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return last_failure();
  Handle held(token);
  Account account;
  std::vector<std::byte> user;
  std::vector<std::byte> owner;
  if (DWORD error = token_part(token, TokenUser, user); error != ERROR_SUCCESS)
    return std::unexpected(system_error(error));
  if (DWORD error = token_part(token, TokenOwner, owner); error != ERROR_SUCCESS)
    return std::unexpected(system_error(error));
  PSID user_sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  PSID owner_sid = reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner;
  account.user.resize(GetLengthSid(user_sid));
  CopySid(static_cast<DWORD>(account.user.size()), account.user.data(), user_sid);
  account.owner.resize(GetLengthSid(owner_sid));
  CopySid(static_cast<DWORD>(account.owner.size()), account.owner.data(), owner_sid);
  LocalMemory text;
  if (!ConvertSidToStringSidW(user_sid, reinterpret_cast<LPWSTR*>(&text.pointer)))
    return last_failure();
  account.user_text = static_cast<const wchar_t*>(text.pointer);
  return account;
}

// Full access for SYSTEM, the Administrators and the account, inherited by everything inside,
// and nothing inherited from the parent (C:\Windows\Temp lets every user create folders).
struct OwnAccess {
  LocalMemory descriptor;
  PACL dacl = nullptr;
};

// `inherit`: the ACE flags, "OICI" for a folder whose content takes the list, "" for a file.
DWORD build_own_access(const Account& account, OwnAccess& access,
                       const std::wstring& inherit = L"OICI") {
  const std::wstring sddl = L"D:P(A;" + inherit + L";FA;;;SY)(A;" + inherit + L";FA;;;BA)(A;" +
                            inherit + L";FA;;;" + account.user_text + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &access.descriptor.pointer, nullptr)) {
    return GetLastError();
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorDacl(access.descriptor.pointer, &present, &access.dacl, &defaulted))
    return GetLastError();
  return ERROR_SUCCESS;
}

bool owned_by_us(PSID owner, const Account& account) {
  return EqualSid(owner, const_cast<std::byte*>(account.user.data())) ||
         EqualSid(owner, const_cast<std::byte*>(account.owner.data())) ||
         IsWellKnownSid(owner, WinLocalSystemSid) ||
         IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

// The folder at `path`, created with `access` when missing, held without delete sharing so
// that it can be neither renamed nor removed while we work in it.
std::expected<HANDLE, OwnFolderError> open_own_child(const std::filesystem::path& path,
                                                     const Account& account,
                                                     const OwnAccess& access) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, access.descriptor.pointer, FALSE};
  if (!CreateDirectoryW(path.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return folder_failure(last_system_error());
  }
  Handle folder(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return folder_failure(last_system_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder.get(), &info)) return folder_failure(last_system_error());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return folder_refusal(display_path(path) + " is a link, which is never followed.");
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return folder_failure(system_error(ERROR_DIRECTORY));
  }
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (DWORD error = GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                    &owner, nullptr, nullptr, nullptr, &descriptor.pointer);
      error != ERROR_SUCCESS) {
    return folder_failure(system_error(error));
  }
  // Whoever owns the folder can change its access list, and so put anything into it.
  if (!owned_by_us(owner, account)) {
    return folder_refusal(display_path(path) + " belongs to another account.");
  }
  // An existing folder, made by an older build, gets the same list as a new one.
  if (DWORD error = SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, access.dacl, nullptr);
      error != ERROR_SUCCESS) {
    return folder_failure(system_error(error));
  }
  return folder.release();
}

// [SECTION] Own folders and the files held in them

struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileIdentity&) const = default;
};

DWORD identity_of(HANDLE file, FileIdentity& identity, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return GetLastError();
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  return ERROR_SUCCESS;
}

// Read access shared with readers only: no writer and no rename or delete while it is held.
// The link itself is opened, never what it points to.
HANDLE open_held(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

HeldFile::HeldFile(HeldFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

HeldFile::~HeldFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<std::string> HeldFile::read_all() const {
  Handle file(reinterpret_cast<HANDLE>(handle_));
  LARGE_INTEGER start{};
  Result<std::string> bytes = SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)
                                  ? read_open_file(file)
                                  : last_failure();
  file.release();
  return bytes;
}

std::expected<OwnFolder, OwnFolderError> OwnFolder::open(
    const std::filesystem::path& base, std::initializer_list<std::string_view> names) {
  if (auto created = platform::create_directories(base); !created) {
    return folder_failure(std::move(created.error()));
  }
  auto account = current_account();
  if (!account) return folder_failure(std::move(account.error()));
  OwnAccess access;
  if (DWORD error = build_own_access(*account, access); error != ERROR_SUCCESS) {
    return folder_failure(system_error(error));
  }
  std::filesystem::path path = base;
  Handle held(INVALID_HANDLE_VALUE);
  for (std::string_view name : names) {
    path /= path_from_utf8(name);
    auto child = open_own_child(path, *account, access);
    if (!child) return std::unexpected(std::move(child.error()));
    held.reset(*child);
  }
  return OwnFolder(reinterpret_cast<std::intptr_t>(held.release()), std::move(path));
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

OwnFolder::~OwnFolder() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<std::optional<HeldFile>> OwnFolder::open_file(std::string_view name) const {
  const std::filesystem::path path = path_ / path_from_utf8(name);
  Handle file(open_held(path));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return std::unexpected(system_error(error));
  }
  FileIdentity identity;
  DWORD attributes = 0;
  if (DWORD error = identity_of(file.get(), identity, &attributes); error != ERROR_SUCCESS)
    return std::unexpected(system_error(error));
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link to nothing is nothing, as for an existence test.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
      return std::nullopt;
    }
    return fail("The path is a link, which is never followed.");
  }
  return HeldFile(reinterpret_cast<std::intptr_t>(file.release()), path);
}

Result<HeldFile> OwnFolder::create_file(std::string_view name, std::string_view bytes) const {
  const std::filesystem::path path = path_ / path_from_utf8(name);
  FileIdentity written;
  {
    // CREATE_NEW fails on anything at the name, a link included; the file takes the folder's
    // inherited access list.
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return last_failure();
    if (auto stored = write_durably(file, bytes); !stored) return std::unexpected(stored.error());
    if (DWORD error = identity_of(file.get(), written); error != ERROR_SUCCESS)
      return std::unexpected(system_error(error));
    // Closed before it is held: a writer's handle would keep the system from starting it.
  }
  Handle held(open_held(path));
  if (!held.valid()) return last_failure();
  FileIdentity opened;
  if (DWORD error = identity_of(held.get(), opened); error != ERROR_SUCCESS)
    return std::unexpected(system_error(error));
  if (!(opened == written)) return fail("The file was replaced while it was written.");
  return HeldFile(reinterpret_cast<std::intptr_t>(held.release()), path);
}

Result<void> OwnFolder::remove_file(std::string_view name) const {
  return platform::remove_file(path_ / path_from_utf8(name));
}

namespace {

// [SECTION] The agent's lock

// The lock file, opened for a byte-range lock (read access is enough) and for its access list,
// never through a link: a link to nothing makes CREATE_NEW fail, and a link to a file is found
// by the checks that follow.
DWORD open_lock_file(const std::filesystem::path& path, const OwnAccess& access, Handle& file) {
  constexpr DWORD kAccess = GENERIC_READ | READ_CONTROL | WRITE_DAC;
  // No delete sharing: nobody can rename or remove the file while it is held.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, access.descriptor.pointer, FALSE};
  DWORD error = ERROR_SUCCESS;
  // Twice: another process may create the file between the two calls.
  for (int attempt = 0; attempt < 2; ++attempt) {
    file.reset(CreateFileW(path.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr));
    if (file.valid()) return ERROR_SUCCESS;
    error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return error;
    file.reset(
        CreateFileW(path.c_str(), kAccess, kShare, &attributes, CREATE_NEW, kFlags, nullptr));
    if (file.valid()) return ERROR_SUCCESS;
    error = GetLastError();
    if (!name_taken(error, false)) return error;
  }
  return error;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path,
                                   std::chrono::milliseconds wait) {
  auto account = current_account();
  if (!account) return std::unexpected(std::move(account.error()));
  OwnAccess access;
  if (DWORD error = build_own_access(*account, access, L""); error != ERROR_SUCCESS) {
    return std::unexpected(system_error(error));
  }
  Handle file(INVALID_HANDLE_VALUE);
  if (DWORD error = open_lock_file(path, access, file); error != ERROR_SUCCESS) {
    return std::unexpected(system_error(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return last_failure();
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      GetFileType(file.get()) != FILE_TYPE_DISK) {
    return fail("The lock file is not a plain file.");
  }
  if (!is_entry_itself(file.get(), path)) {
    return fail("The lock file is a link, which is never followed.");
  }
  // Whoever owns the file, or made another name for it, can open it and hold the lock.
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (DWORD error = GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                    nullptr, nullptr, nullptr, &descriptor.pointer);
      error != ERROR_SUCCESS) {
    return std::unexpected(system_error(error));
  }
  if (!owned_by_us(owner, *account)) return fail("The lock file belongs to another account.");
  if (info.nNumberOfLinks != 1) return fail("The lock file has another name.");
  // An older build left it with the folder's inherited list, readable to every user.
  if (DWORD error = SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, access.dacl, nullptr);
      error != ERROR_SUCCESS) {
    return std::unexpected(system_error(error));
  }
  const HANDLE held = file.release();
  const auto lock = [held](DWORD flags) {
    OVERLAPPED whole_file{};
    return LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &whole_file) !=
           0;
  };
  const bool taken = take_lock_within(
      wait, [lock] { return lock(LOCKFILE_FAIL_IMMEDIATELY); }, [lock] { return lock(0); },
      [held] { CloseHandle(held); });
  if (!taken) return FileLock();
  return FileLock(reinterpret_cast<std::intptr_t>(held));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  if (held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace movarin::platform
