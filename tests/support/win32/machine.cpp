// Test expectations on Windows.
#include <windows.h>

#include "support/machine.h"

#include "platform/paths.h"
#include "platform/system_error.h"

namespace movarin::testing {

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
