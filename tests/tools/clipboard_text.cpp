// clipboard_text: prints the Unicode text on the Windows clipboard as UTF-8 (exit code 1
// when there is none). Under Wine the clipboard reaches X only through the desktop process,
// whose display is not the test's, so the GUI tests read it on the Windows side.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/utf16.h"

int main() {
  if (!OpenClipboard(nullptr)) return 2;
  std::string text;
  bool found = false;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = movarin::platform::win32::to_utf8(wide);
      found = true;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return found ? 0 : 1;
}
