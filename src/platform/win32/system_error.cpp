// System errors from Win32 error codes, with the system's own text.
#include <windows.h>

#include "platform/system_error.h"

#include <fmt/format.h>

#include "platform/win32/utf16.h"

namespace movarin::platform {

// FormatMessageW allocates the text, freed with LocalFree; the code is always appended, so a code
// with no system text still yields Unknown error followed by (os error N).
AgentError system_error(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = win32::to_utf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a line break, trimmed here together with trailing spaces.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "Unknown error";
  return AgentError(fmt::format("{} (os error {})", text, code));
}

AgentError last_system_error() {
  // Must run before any other call that can set the thread's last error.
  return system_error(GetLastError());
}

}  // namespace movarin::platform
