// tray_host remove | announce
// Stands in for a Windows shell whose notification area restarts: `remove` takes the tray's
// icon out, as the ended shell loses it; `announce` tells every top-level window that a new
// notification area is there ("TaskbarCreated"), as the new shell does.
#include <windows.h>

#include <shellapi.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (std::strcmp(argv[1], "announce") == 0) {
    const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message != 0 && PostMessageW(HWND_BROADCAST, message, 0, 0) ? 0 : 1;
  }
  if (std::strcmp(argv[1], "remove") != 0) return 2;
  // The tray's window and icon as the agent registers them.
  HWND window = FindWindowW(L"MovarinTrayWindow", nullptr);
  if (window == nullptr) return 1;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  return Shell_NotifyIconW(NIM_DELETE, &data) ? 0 : 1;
}
