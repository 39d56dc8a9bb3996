// The HTTP transport on Windows, over WinHTTP in synchronous mode. A stop request closes the
// request handle from the stopping thread, which is how WinHTTP lets a blocked synchronous
// call be cut short.
#include <windows.h>

#include "platform/http.h"

#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <utility>

#include "platform/system_error.h"
#include "platform/win32/utf16.h"

namespace movarin::platform {
namespace {

constexpr int kConnectTimeoutMs = 30'000;
// Send and receive time-outs apply to each socket operation, so they bound a stall, not the
// length of a transfer.
constexpr int kStallTimeoutMs = 120'000;
constexpr DWORD kMaxRedirects = 10;

AgentError winhttp_error(DWORD code) {
  // WinHTTP's own codes have their texts in winhttp.dll, not in the system's message table.
  if (code < 12000 || code > 12999) return system_error(code);
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = win32::to_utf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = fmt::format("WinHTTP error {}", code);
  return AgentError(fmt::format("{} (os error {})", text, code));
}

std::unexpected<AgentError> canceled_error() {
  return fail("request canceled");
}

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query
};

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Bytes outside printable ASCII go out percent-encoded as UTF-8; everything else is sent as
// given, since the client has already encoded the query.
std::wstring encode_object(std::string_view text) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) {
      out += L'%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

Result<Target> parse_target(const std::string& url) {
  const std::size_t colon = url.find(':');
  const bool has_scheme = colon != std::string::npos && colon > 0 &&
                          std::isalpha(static_cast<unsigned char>(url[0])) &&
                          std::all_of(url.begin(), url.begin() + colon, is_scheme_char);
  if (!has_scheme) return fail("builder error: relative URL without a base");

  const std::wstring wide = win32::to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Non-zero lengths ask for pointers into `wide` instead of copies.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    const DWORD error = GetLastError();
    if (error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) {
      return fail("builder error: URL scheme is not allowed");
    }
    return std::unexpected(winhttp_error(error).with_context("builder error: invalid URL"));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail("builder error: URL scheme is not allowed");
  }
  if (parts.dwHostNameLength == 0) return fail("builder error: empty host");

  Target target;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring_view extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The fragment stays on this side.
  extra = extra.substr(0, extra.find(L'#'));
  object += extra;
  if (object.empty()) object = L"/";
  target.object = encode_object(win32::to_utf8(object));
  return target;
}

bool is_token_char(unsigned char c) {
  return c > 0x20 && c < 0x7f &&
         std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

// The header block WinHTTP sends. Each byte becomes the UTF-16 unit of the same value, which
// WinHTTP narrows back to that byte; values are never part of an error text.
Result<std::wstring> header_block(const std::vector<HttpHeader>& headers) {
  std::wstring block;
  for (const HttpHeader& header : headers) {
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), [](char c) {
          return is_token_char(static_cast<unsigned char>(c));
        })) {
      return fail("builder error: invalid header name");
    }
    const bool bad_value = std::any_of(header.value.begin(), header.value.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
    if (bad_value)
      return fail(fmt::format("builder error: invalid value for header {}", header.name));
    for (unsigned char c : header.name) block += static_cast<wchar_t>(c);
    block += L": ";
    for (unsigned char c : header.value) block += static_cast<wchar_t>(c);
    block += L"\r\n";
  }
  return block;
}

std::vector<HttpHeader> parse_raw_headers(std::string_view raw) {
  std::vector<HttpHeader> headers;
  bool status_line = true;
  while (!raw.empty()) {
    const std::size_t end = raw.find("\r\n");
    std::string_view line = raw.substr(0, end);
    raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 2);
    if (std::exchange(status_line, false) || line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.push_back(HttpHeader{std::string(line.substr(0, colon)), std::string(value)});
  }
  return headers;
}

// A request handle that the sending thread and a stop request may both close. After a
// cancel the sender gets no handle back, so it never calls WinHTTP on a closed one.
class RequestHandle {
 public:
  explicit RequestHandle(HINTERNET handle) : handle_(handle) {}
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  ~RequestHandle() {
    std::lock_guard lock(mutex_);
    close_locked();
  }

  void cancel() {
    std::lock_guard lock(mutex_);
    canceled_ = true;
    close_locked();
  }

  bool canceled() {
    std::lock_guard lock(mutex_);
    return canceled_;
  }

  // Runs one WinHTTP call on the handle; a call that fails because of a cancel reports the
  // cancel, not what WinHTTP made of the closed handle.
  template <class Call>
  Result<void> call(Call&& call) {
    HINTERNET handle = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (canceled_) return canceled_error();
      handle = handle_;
    }
    if (call(handle)) return {};
    const DWORD error = GetLastError();
    if (canceled()) return canceled_error();
    return std::unexpected(winhttp_error(error));
  }

 private:
  void close_locked() {
    if (handle_ != nullptr) WinHttpCloseHandle(std::exchange(handle_, nullptr));
  }

  std::mutex mutex_;
  HINTERNET handle_;
  bool canceled_ = false;
};

Result<void> set_option(HINTERNET handle, DWORD option, DWORD value) {
  if (!WinHttpSetOption(handle, option, &value, sizeof value)) {
    return std::unexpected(winhttp_error(GetLastError()));
  }
  return {};
}

Result<std::string> query_raw_headers(RequestHandle& request) {
  DWORD size = 0;
  auto sized = request.call([&](HINTERNET handle) {
    return WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                               WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) ||
           GetLastError() == ERROR_INSUFFICIENT_BUFFER;
  });
  if (!sized) return forward_error(sized);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  auto read = request.call([&](HINTERNET handle) {
    return WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                               raw.data(), &size, WINHTTP_NO_HEADER_INDEX);
  });
  if (!read) return forward_error(read);
  raw.resize(size / sizeof(wchar_t));
  return win32::to_utf8(raw);
}

class WinHttpSession final : public HttpSession {
 public:
  explicit WinHttpSession(HINTERNET session) : session_(session) {}
  WinHttpSession(const WinHttpSession&) = delete;
  WinHttpSession& operator=(const WinHttpSession&) = delete;
  ~WinHttpSession() override {
    for (auto& [key, connection] : connections_) WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session_);
  }

  Result<HttpResponse> send(const HttpRequest& request, std::stop_token stop) override;

 private:
  Result<HINTERNET> connection_for(const Target& target);

  HINTERNET session_;
  std::mutex mutex_;
  // WinHTTP keeps the sockets alive per session; a connect handle only names the server.
  std::map<std::pair<std::wstring, INTERNET_PORT>, HINTERNET> connections_;
};

Result<HINTERNET> WinHttpSession::connection_for(const Target& target) {
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(target.host, target.port);
  if (auto found = connections_.find(key); found != connections_.end()) return found->second;
  HINTERNET connection = WinHttpConnect(session_, target.host.c_str(), target.port, 0);
  if (connection == nullptr) return std::unexpected(winhttp_error(GetLastError()));
  connections_.emplace(std::move(key), connection);
  return connection;
}

Result<HttpResponse> WinHttpSession::send(const HttpRequest& request, std::stop_token stop) {
  if (stop.stop_requested()) return canceled_error();
  auto target = parse_target(request.url);
  if (!target) return forward_error(target);
  auto headers = header_block(request.headers);
  if (!headers) return forward_error(headers);
  auto connection = connection_for(*target);
  if (!connection) return forward_error(connection);

  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (target->secure) flags |= WINHTTP_FLAG_SECURE;
  HINTERNET opened = WinHttpOpenRequest(*connection, win32::to_wide(request.method).c_str(),
                                        target->object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (opened == nullptr) return std::unexpected(winhttp_error(GetLastError()));
  RequestHandle handle(opened);

  if (auto set = set_option(opened, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, kMaxRedirects);
      !set) {
    return forward_error(set);
  }
  // Only the headers the caller gives go out: no stored cookies, no automatic logon.
  if (auto set = set_option(opened, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);
      !set) {
    return forward_error(set);
  }
  if (auto set = set_option(opened, WINHTTP_OPTION_AUTOLOGON_POLICY,
                            WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
      !set) {
    return forward_error(set);
  }

  std::stop_callback on_stop(stop, [&handle] { handle.cancel(); });

  const std::wstring& block = *headers;
  auto sent = handle.call([&](HINTERNET h) {
    return WinHttpSendRequest(
        h, block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : block.c_str(),
        static_cast<DWORD>(block.size()),
        request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
        static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0);
  });
  if (!sent) return forward_error(sent);
  auto received = handle.call([](HINTERNET h) { return WinHttpReceiveResponse(h, nullptr); });
  if (!received) return forward_error(received);

  HttpResponse response;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  auto queried = handle.call([&](HINTERNET h) {
    return WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                               WINHTTP_NO_HEADER_INDEX);
  });
  if (!queried) return forward_error(queried);
  response.status = static_cast<int>(status);
  auto raw = query_raw_headers(handle);
  if (!raw) return forward_error(raw);
  response.headers = parse_raw_headers(*raw);

  char buffer[64 * 1024];
  while (true) {
    DWORD available = 0;
    auto ready = handle.call([&](HINTERNET h) { return WinHttpQueryDataAvailable(h, &available); });
    DWORD count = 0;
    if (ready && available > 0) {
      ready = handle.call([&](HINTERNET h) {
        return WinHttpReadData(h, buffer, std::min<DWORD>(available, sizeof buffer), &count);
      });
    }
    if (!ready) {
      if (handle.canceled()) return canceled_error();
      response.body_error = std::move(ready.error());
      break;
    }
    if (count == 0) break;
    response.body.append(buffer, count);
  }
  return response;
}

}  // namespace

Result<std::unique_ptr<HttpSession>> create_http_session(const std::string& user_agent) {
  const std::wstring agent = win32::to_wide(user_agent);
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Automatic proxy settings need Windows 8.1; older systems take the registry's default.
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session == nullptr) return std::unexpected(winhttp_error(GetLastError()));
  // Name resolution has no time-out of its own; the connect time-out covers each address.
  if (!WinHttpSetTimeouts(session, 0, kConnectTimeoutMs, kStallTimeoutMs, kStallTimeoutMs)) {
    const DWORD error = GetLastError();
    WinHttpCloseHandle(session);
    return std::unexpected(winhttp_error(error));
  }
  return std::make_unique<WinHttpSession>(session);
}

}  // namespace movarin::platform
