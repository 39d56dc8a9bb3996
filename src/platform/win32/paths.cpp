// Well-known folders on Windows.
#include <windows.h>

#include "platform/paths.h"

#include <shlobj.h>

#include "platform/env.h"
#include "platform/system_error.h"
#include "platform/win32/utf16.h"

namespace movarin::platform {

std::filesystem::path program_data_root() {
  if (auto value = env_var("PROGRAMDATA")) return std::filesystem::path(win32::to_wide(*value));
  return L"C:\\ProgramData";
}

Result<std::filesystem::path> local_app_data_dir() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::filesystem::path path;
  if (SUCCEEDED(result)) path = std::filesystem::path(folder);
  // The buffer is ours to release, after a failed lookup too.
  CoTaskMemFree(folder);
  if (FAILED(result)) return std::unexpected(system_error(static_cast<unsigned long>(result)));
  return path;
}

}  // namespace movarin::platform
