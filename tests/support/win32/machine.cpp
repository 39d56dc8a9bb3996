// Test expectations on Windows.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include "platform/paths.h"
#include "platform/system_error.h"
#include "platform/win32/utf16.h"
#include "support/machine.h"

namespace movarin::testing {

std::string access_of(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "missing";
  }
  LPWSTR text = nullptr;
  std::string out = "unknown";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out = platform::win32::to_utf8(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return out;
}

// Whether an access list set on a new folder reads back as it was set.
bool keeps_access_lists() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return false;
  TempDir temp;
  const std::filesystem::path probe = temp.path() / "probe";
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool created = CreateDirectoryW(probe.c_str(), &attributes);
  LocalFree(descriptor);
  return created && access_of(probe) == "D:P(A;OICI;FA;;;SY)";
}

std::optional<std::string> own_folder_access() {
  if (!keeps_access_lists()) return std::nullopt;
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256] = {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  LPWSTR sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
  const std::string user = platform::win32::to_utf8(sid);
  LocalFree(sid);
  return "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + ")";
}

std::filesystem::path default_program_data_root() {
  return L"C:\\ProgramData";
}

std::string missing_folder_error() {
  return platform::system_error(ERROR_PATH_NOT_FOUND).chain_text();
}

std::string folder_read_error() {
  return platform::system_error(ERROR_ACCESS_DENIED).chain_text();
}

std::shared_ptr<void> make_unreadable_file(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::shared_ptr<void>(file, CloseHandle);
}

std::optional<std::filesystem::path> per_user_data_folder(ScopedEnv&,
                                                          const std::filesystem::path&) {
  // The known folder cannot be redirected for one process; tests use the account's own
  // (under Wine, the test prefix's) and leave it as they found it.
  auto folder = platform::local_app_data_dir();
  if (!folder) return std::nullopt;
  if (std::filesystem::exists(*folder / "Movarin")) return std::nullopt;
  return *folder;
}

}  // namespace movarin::testing
