// The idle reference under Wine that does the agent's work at rest and nothing else: WinHTTP
// in asynchronous mode, as the agent uses it, polling one URL on one kept session at a fixed
// rate and reading every reply whole.
//   winhttp_poller URL TOKEN INTERVAL_MS
#include <windows.h>

#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HANDLE completed;
DWORD last_status;
DWORD last_count;  // bytes available or read, by the last completion that counts them

void CALLBACK on_status(HINTERNET, DWORD_PTR, DWORD status, LPVOID info, DWORD length) {
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      last_count = *static_cast<DWORD*>(info);
      [[fallthrough]];
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      last_status = status;
      SetEvent(completed);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      last_count = length;
      last_status = status;
      SetEvent(completed);
      break;
    default:
      break;
  }
}

// Waits for the completion of the call just made; false when the request failed.
bool completes(BOOL started) {
  if (!started) return false;
  WaitForSingleObject(completed, INFINITE);
  return last_status != WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
}

std::wstring wide(const char* text) {
  std::wstring out;
  for (; *text != '\0'; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: winhttp_poller URL TOKEN INTERVAL_MS\n");
    return 2;
  }
  const std::wstring url = wide(argv[1]);
  const std::wstring header = L"Authorization: Bearer " + wide(argv[2]);
  const DWORD interval = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));

  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return std::fprintf(stderr, "bad URL\n"), 2;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);

  completed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HINTERNET session =
      WinHttpOpen(L"winhttp_poller", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session == nullptr) return std::fprintf(stderr, "WinHttpOpen failed\n"), 1;
  WinHttpSetStatusCallback(session, on_status, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS, 0);
  HINTERNET connection = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
  if (connection == nullptr) return std::fprintf(stderr, "WinHttpConnect failed\n"), 1;

  char buffer[16 * 1024];
  for (;;) {
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    bool ok = request != nullptr &&
              completes(WinHttpSendRequest(request, header.c_str(), static_cast<DWORD>(-1),
                                           WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) &&
              completes(WinHttpReceiveResponse(request, nullptr));
    // The body is read whole, so that the connection goes back to the session's pool.
    while (ok && completes(WinHttpQueryDataAvailable(request, nullptr)) && last_count > 0) {
      const DWORD wanted = last_count < sizeof buffer ? last_count : sizeof buffer;
      ok = completes(WinHttpReadData(request, buffer, wanted, nullptr)) && last_count > 0;
    }
    if (request != nullptr) WinHttpCloseHandle(request);
    Sleep(interval);
  }
}
