// UTF-8 inside the program, UTF-16 at the Win32 boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace movarin::platform::win32 {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);
// No value when the text holds an unpaired surrogate, where to_utf8 would substitute U+FFFD.
std::optional<std::string> to_utf8_strict(std::wstring_view text);

}  // namespace movarin::platform::win32
