// Folders of our own on Windows, the files held in them and the agent's lock file. A folder
// or the lock file is given a protected access list of SYSTEM, the Administrators and the
// account, refused when another account owns it, and never reached through a reparse point;
// the files in a folder take its list. Files written piece by piece there are created with
// CREATE_NEW, never through a reparse point, held without sharing while written, and moved
// into place or removed through that handle, so that neither ever concerns another file that
// came to stand at its name.
//
// Index of this file:
//   Accounts and access lists
//   Own folders and the files held in them
//   Files written piece by piece
//   The agent's lock
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/win32/entries.h"

namespace movarin::platform {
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

// [SECTION] Files written piece by piece

NewFile::NewFile(NewFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      folder_(other.folder_),
      path_(std::move(other.path_)) {}

NewFile::~NewFile() {
  if (handle_ == -1) return;
  delete_by_handle(reinterpret_cast<HANDLE>(handle_));
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<void> NewFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) {
      return last_failure();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Result<NewFile> OwnFolder::start_file(std::string_view name) const {
  const std::filesystem::path path = path_ / path_from_utf8(name);
  auto made = create_fresh(
      path, clear_entry(path),
      [](const std::filesystem::path& at, bool cleared, bool& taken) -> Result<std::intptr_t> {
        // CREATE_NEW fails on anything at the name, a link included; the file takes the
        // folder's inherited access list.
        HANDLE file =
            CreateFileW(at.c_str(), GENERIC_WRITE | DELETE | SYNCHRONIZE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(file);
        const DWORD error = GetLastError();
        taken = name_taken(error, cleared);
        return std::unexpected(system_error(error));
      });
  if (!made) return std::unexpected(std::move(made.error()));
  return NewFile(made->handle, handle_, std::move(made->path));
}

Result<HeldFile> OwnFolder::finish_file(NewFile file, std::string_view name) const {
  const HANDLE writer = reinterpret_cast<HANDLE>(file.handle_);
  FileIdentity written;
  if (!FlushFileBuffers(writer)) return last_failure();
  if (DWORD error = identity_of(writer, written); error != ERROR_SUCCESS)
    return std::unexpected(system_error(error));
  const std::filesystem::path target = path_ / path_from_utf8(name);
  // Renamed through the writer's handle, which names this file whatever stands at its path;
  // a file dropped after a failure removes itself the same way.
  if (const DWORD error = move_open_file(writer, target); error != ERROR_SUCCESS) {
    return std::unexpected(system_error(error));
  }
  // Closed before it is held: a writer's handle would keep the system from starting it.
  file.handle_ = -1;
  CloseHandle(writer);
  HANDLE held = open_held(target);
  if (held == INVALID_HANDLE_VALUE) return last_failure();
  HeldFile result(reinterpret_cast<std::intptr_t>(held), target);
  FileIdentity opened;
  if (DWORD error = identity_of(held, opened); error != ERROR_SUCCESS)
    return std::unexpected(system_error(error));
  if (!(opened == written)) return fail("The file was replaced while it was written.");
  return result;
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
