// Environment variables on Windows, read and written through the wide API.
#include <windows.h>

#include "platform/env.h"

#include "platform/win32/utf16.h"

namespace movarin::platform {

// Returns nothing when the variable is absent and an empty string when it is set but empty.
std::optional<std::string> env_var(std::string_view name) {
  const std::wstring wide_name = win32::to_wide(name);
  std::wstring value(256, L'\0');
  while (true) {
    // A zero result also means an empty value, so the last error is cleared first to tell that
    // apart from ERROR_ENVVAR_NOT_FOUND.
    SetLastError(ERROR_SUCCESS);
    const DWORD size =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (size == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A fitting value returns its length without the terminator; one too long returns the size it
    // needs with it, e.g. 300 characters give 301, then 300.
    if (size < value.size()) {
      value.resize(size);
      return win32::to_utf8(value);
    }
    value.resize(size);
  }
}

// Nothing removes the variable; the change affects this process and what it starts later.
void set_env_var(std::string_view name, const std::optional<std::string>& value) {
  const std::wstring wide_name = win32::to_wide(name);
  if (value) {
    SetEnvironmentVariableW(wide_name.c_str(), win32::to_wide(*value).c_str());
  } else {
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  }
}

}  // namespace movarin::platform
