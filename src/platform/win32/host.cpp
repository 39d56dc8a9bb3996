// The host name on Windows.
#include <windows.h>

#include "platform/host.h"

#include "platform/system_error.h"
#include "platform/win32/utf16.h"

namespace movarin::platform {

Result<std::string> read_host_name() {
  // The first call only learns the length, terminator included.
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return std::unexpected(last_system_error().with_context("Unable to read hostname."));
  }
  // On success the size no longer counts the terminator.
  name.resize(size);
  auto text = win32::to_utf8_strict(name);
  if (!text) return fail("Hostname contains invalid UTF-8.");
  return std::move(*text);
}

}  // namespace movarin::platform
