// Well-known folders on Windows, the temporary folder among them.
#include <windows.h>

#include "platform/paths.h"

// The folder ids are defined here rather than taken from the uuid library, whose one object
// holds every GUID of the system (a hundred kilobytes for the one we need).
#include <initguid.h>
#include <knownfolders.h>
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

namespace {

using GetTempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W (Windows 11 and Server 2022 on) gives SYSTEM processes their own folder; it
// is looked up at run time because older systems and Wine lack it.
GetTempPathFunction temp_path_function() {
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (FARPROC found = GetProcAddress(kernel, "GetTempPath2W")) {
      return reinterpret_cast<GetTempPathFunction>(reinterpret_cast<void (*)()>(found));
    }
  }
  return &GetTempPathW;
}

}  // namespace

std::filesystem::path temp_dir() {
  const GetTempPathFunction get_temp_path = temp_path_function();
  std::wstring buffer(MAX_PATH + 1, L'\0');
  // The answer is the length without the terminator, or the size needed with it when the
  // buffer is too small; the variable it comes from may change between calls.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) break;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.assign(length, L'\0');
  }
  // Both calls fail only for a broken environment; the system's own folder still works.
  return L"C:\\Windows\\Temp";
}

}  // namespace movarin::platform
