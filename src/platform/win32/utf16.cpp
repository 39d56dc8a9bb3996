// Conversions between UTF-8 and UTF-16.
#include <windows.h>

#include "platform/win32/utf16.h"

namespace movarin::platform::win32 {

// Measures first with a null buffer, which returns the UTF-16 unit count, then converts into a
// string of exactly that size; the explicit length means no terminator is counted, so "é" (two
// UTF-8 bytes) gives size 1.
std::wstring to_wide(std::string_view text) {
  // A zero length would make the conversion call fail, so empty text returns at once.
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Same two-step measure-then-fill as to_wide, in the other direction.
std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::optional<std::string> to_utf8_strict(std::wstring_view text) {
  if (text.empty()) return std::string();
  // With WC_ERR_INVALID_CHARS, an unpaired surrogate makes the call return 0 instead of
  // substituting.
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  // The fill must write exactly the measured byte count.
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          out.data(), size, nullptr, nullptr) != size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace movarin::platform::win32
