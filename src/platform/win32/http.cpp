// The HTTP transport on Windows, over WinHTTP in asynchronous mode: the sending thread waits
// for each completion itself, so a stop request can end the wait at once. Closing a handle
// does not interrupt a blocked synchronous call under Wine.
//
// Index of this file:
//   Errors
//   The request: target, headers and what came back
//   Completions of the asynchronous calls
//   Options and headers of a request
//   The session and its requests
//   The session's creation
#include <windows.h>

#include "platform/http.h"

#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <fmt/format.h>
#include <memory>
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

// [SECTION] Errors

// Windows' own texts for the codes a transfer commonly ends with, for systems whose
// winhttp.dll carries no message table (Wine's has none).
const char* known_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_INVALID_URL:
      return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "The operation was canceled";
    case ERROR_WINHTTP_INCORRECT_HANDLE_STATE:
      return "The requested operation cannot be carried out because the handle supplied is not "
             "in the correct state";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
      return "The requested header could not be located";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "The redirection failed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // Wine ends a handshake with this code whatever the certificate's fault was.
      return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The certificate authority is invalid or incorrect";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The certificate's CN name does not match";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The certificate is expired";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "The certificate is invalid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "The certificate has been revoked";
    default:
      return nullptr;
  }
}

AgentError winhttp_error(DWORD code) {
  // Wine reports a time-out with the socket's code where Windows gives WinHTTP's.
  constexpr DWORD kSocketTimedOut = 10060;
  if (code == kSocketTimedOut) code = ERROR_WINHTTP_TIMEOUT;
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
  if (text.empty()) {
    const char* known = known_text(code);
    text = known != nullptr ? known : fmt::format("WinHTTP error {}", code);
  }
  return AgentError(fmt::format("{} (os error {})", text, code));
}

std::unexpected<AgentError> canceled_error() {
  return fail("request canceled");
}

// [SECTION] The request: target, headers and what came back

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query
};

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

// The URL has passed `check_http_request`: absolute, http or https, with a host.
Result<Target> parse_target(const std::string& url) {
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

// The header block WinHTTP sends. The request has passed `check_http_request`, so every value
// is printable ASCII or tabs, which WinHTTP sends unchanged.
std::wstring header_block(const std::vector<HttpHeader>& headers) {
  std::wstring block;
  for (const HttpHeader& header : headers) {
    block.append(header.name.begin(), header.name.end());
    block += L": ";
    block.append(header.value.begin(), header.value.end());
    block += L"\r\n";
  }
  return block;
}

// WinHTTP widens the received header bytes with the ANSI code page; narrowing them the same
// way gives back the bytes as they came.
std::string received_bytes(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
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

// Wine ends the body without an error when the server closes the connection early, so the
// length the server announced is checked here.
bool ended_early(const std::string& method, const HttpResponse& response, std::uint64_t received) {
  if (method == "HEAD" || response.status < 200 || response.status == 204 ||
      response.status == 304) {
    return false;
  }
  const auto length = announced_length(response.headers);
  return length && received < *length;
}

// [SECTION] Completions of the asynchronous calls

// What the status callback hands back to the sending thread. WinHTTP may still write into
// the buffer, or read the body, after a stop request has abandoned the exchange, so WinHTTP
// holds a reference of its own until it reports the handle closing.
struct Exchange {
  std::mutex mutex;
  std::condition_variable changed;
  bool completed = false;
  bool stopped = false;
  DWORD error = 0;
  DWORD count = 0;  // bytes available or read
  DWORD secure_failure = 0;
  bool connected = false;  // a connection was opened for the request, not taken from the pool
  std::wstring headers;
  std::string body;
  char buffer[64 * 1024];
};

DWORD secure_failure_error(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return ERROR_WINHTTP_SECURE_INVALID_CA;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return ERROR_WINHTTP_SECURE_CERT_REVOKED;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) {
    return ERROR_WINHTTP_SECURE_CERT_REV_FAILED;
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) {
    return ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE;
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return ERROR_WINHTTP_SECURE_INVALID_CERT;
  return ERROR_WINHTTP_SECURE_FAILURE;
}

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* owner = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
  if (owner == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete owner;
    return;
  }
  Exchange& exchange = **owner;
  std::lock_guard lock(exchange.mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      exchange.secure_failure = *static_cast<DWORD*>(info);
      return;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      exchange.connected = true;
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      exchange.count = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange.count = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      exchange.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (exchange.error == ERROR_WINHTTP_SECURE_FAILURE && exchange.secure_failure != 0) {
        exchange.error = secure_failure_error(exchange.secure_failure);
      }
      break;
    }
    default:
      return;
  }
  exchange.completed = true;
  exchange.changed.notify_all();
}

class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

// The limits of one exchange and the bytes it has moved so far, redirects included.
struct Progress {
  TransferLimits& limits;
  std::uint64_t moved = 0;
};

// Starts one asynchronous call and waits for its completion, for a stop request, or until a
// limit of the exchange is passed; the last two end the wait at once, and closing the handle
// afterwards makes WinHTTP drop the call.
template <class Start>
Result<DWORD> complete(Exchange& exchange, Progress& progress, Start&& start) {
  {
    std::lock_guard lock(exchange.mutex);
    if (exchange.stopped) return canceled_error();
    exchange.completed = false;
    exchange.error = 0;
    exchange.count = 0;
  }
  if (!start()) return std::unexpected(winhttp_error(GetLastError()));
  std::unique_lock lock(exchange.mutex);
  while (!exchange.completed && !exchange.stopped) {
    if (auto within = progress.limits.check(progress.moved); !within) return forward_error(within);
    exchange.changed.wait_until(lock, progress.limits.next_check(progress.moved),
                                [&] { return exchange.completed || exchange.stopped; });
  }
  if (exchange.stopped) return canceled_error();
  if (exchange.error == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW)
    return std::unexpected(head_limit_error());
  if (exchange.error != 0) return std::unexpected(winhttp_error(exchange.error));
  return exchange.count;
}

// [SECTION] Options and headers of a request

Result<void> set_option(HINTERNET handle, DWORD option, DWORD value) {
  if (!WinHttpSetOption(handle, option, &value, sizeof value)) {
    return std::unexpected(winhttp_error(GetLastError()));
  }
  return {};
}

Result<std::string> query_raw_headers(HINTERNET request) {
  DWORD size = 0;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return std::unexpected(winhttp_error(GetLastError()));
  }
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::unexpected(winhttp_error(GetLastError()));
  }
  raw.resize(size / sizeof(wchar_t));
  return received_bytes(raw);
}

Result<void> configure(HINTERNET request) {
  // Waiting for the response head has a limit of its own, which Wine leaves unbounded.
  if (auto set = set_option(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, kStallTimeoutMs);
      !set) {
    return set;
  }
  // The head's bound, as on Linux. Wine accepts the option and ignores it.
  if (auto set = set_option(request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE,
                            static_cast<DWORD>(kHeadLimit));
      !set) {
    return set;
  }
  // Only the headers the caller gives go out: no stored cookies, no automatic logon. Redirects
  // are followed by the shared rules, one request at a time: WinHTTP's own differ between
  // Windows and Wine.
  if (auto set = set_option(request, WINHTTP_OPTION_DISABLE_FEATURE,
                            WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS);
      !set) {
    return set;
  }
  return set_option(request, WINHTTP_OPTION_AUTOLOGON_POLICY,
                    WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
}

// Hands WinHTTP its reference to the exchange; from then on only the closing of the handle
// releases it.
Result<void> attach(HINTERNET request, const std::shared_ptr<Exchange>& exchange) {
  auto owner = std::make_unique<std::shared_ptr<Exchange>>(exchange);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(owner.get());
  if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    return std::unexpected(winhttp_error(GetLastError()));
  }
  constexpr DWORD kEvents = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                            WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                            WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER;
  if (WinHttpSetStatusCallback(request, on_status, kEvents, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return std::unexpected(winhttp_error(GetLastError()));
  }
  owner.release();
  return {};
}

// [SECTION] The session and its requests

class WinHttpSession final : public HttpSession {
 public:
  explicit WinHttpSession(HINTERNET session) : session_(session) {}
  WinHttpSession(const WinHttpSession&) = delete;
  WinHttpSession& operator=(const WinHttpSession&) = delete;
  ~WinHttpSession() override { WinHttpCloseHandle(session_); }

  Result<HttpResponse> send(HttpRequest request, std::stop_token stop) override;

 private:
  Result<HttpResponse> send_one(HttpRequest& request, const std::stop_token& stop,
                                Progress& progress);
  // One exchange on one connection; `lost` is the code of a kept connection that ended
  // before any response head came.
  Result<HttpResponse> attempt(HttpRequest& request, const std::stop_token& stop,
                               Progress& progress, DWORD& lost);

  HINTERNET session_;
};

Result<HttpResponse> WinHttpSession::send(HttpRequest request, std::stop_token stop) {
  // The limits run from the first request across every redirect.
  TransferLimits limits(request);
  Progress progress{limits};
  for (int followed = 0;; ++followed) {
    auto response = send_one(request, stop, progress);
    if (!response) return response;
    auto next = redirected_request(request, *response, followed);
    if (!next) return response;
    if (!*next) return std::unexpected(std::move(next->error()));
    request = std::move(**next);
  }
}

// A request that only reads goes out once more when the kept connection it went out on
// ended before any answer: the server closed it as the request went out, or read the request
// and gave up. Any other request may have been acted on and is never repeated, nor is one
// whose own new connection failed. WinHTTP itself looks for a close that a kept connection
// shows before it uses it.
Result<HttpResponse> WinHttpSession::send_one(HttpRequest& request, const std::stop_token& stop,
                                              Progress& progress) {
  const bool repeatable =
      (request.method == "GET" || request.method == "HEAD") && request.body.empty();
  DWORD lost = 0;
  auto response = attempt(request, stop, progress, lost);
  if (!response && repeatable && !stop.stop_requested() &&
      (lost == ERROR_WINHTTP_CONNECTION_ERROR || lost == ERROR_WINHTTP_INVALID_SERVER_RESPONSE)) {
    return attempt(request, stop, progress, lost);
  }
  return response;
}

Result<HttpResponse> WinHttpSession::attempt(HttpRequest& request, const std::stop_token& stop,
                                             Progress& progress, DWORD& lost) {
  lost = 0;
  if (auto checked = check_http_request(request); !checked) return forward_error(checked);
  if (stop.stop_requested()) return canceled_error();
  auto target = parse_target(request.url);
  if (!target) return forward_error(target);
  auto exchange = std::make_shared<Exchange>();
  exchange->headers = header_block(request.headers);
  // The body moves into the exchange, which WinHTTP keeps alive until it lets go of the
  // handle: WinHTTP reads the request data from this buffer without copying it, possibly
  // after a stop request has ended the wait.
  exchange->body = std::move(request.body);
  // A connect handle per request: Wine moves a connect handle to the server a redirect
  // leads to. Idle sockets are pooled by WinHTTP itself and reused across requests.
  InternetHandle connection(WinHttpConnect(session_, target->host.c_str(), target->port, 0));
  if (connection.get() == nullptr) return std::unexpected(winhttp_error(GetLastError()));

  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (target->secure) flags |= WINHTTP_FLAG_SECURE;
  InternetHandle handle(WinHttpOpenRequest(connection.get(), win32::to_wide(request.method).c_str(),
                                           target->object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (handle.get() == nullptr) return std::unexpected(winhttp_error(GetLastError()));
  if (auto configured = configure(handle.get()); !configured) return forward_error(configured);
  if (auto attached = attach(handle.get(), exchange); !attached) return forward_error(attached);

  std::stop_callback on_stop(stop, [&exchange] {
    std::lock_guard lock(exchange->mutex);
    exchange->stopped = true;
    exchange->changed.notify_all();
  });

  Exchange& ex = *exchange;
  auto sent = complete(ex, progress, [&] {
    const auto size = static_cast<DWORD>(ex.body.size());
    return WinHttpSendRequest(
        handle.get(), ex.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : ex.headers.c_str(),
        static_cast<DWORD>(ex.headers.size()), size == 0 ? WINHTTP_NO_REQUEST_DATA : ex.body.data(),
        size, size, 0);
  });
  const auto lost_code = [&] {
    std::lock_guard lock(ex.mutex);
    return ex.connected ? 0 : ex.error;
  };
  if (!sent) {
    lost = lost_code();
    return forward_error(sent);
  }
  progress.moved += ex.body.size();
  auto received =
      complete(ex, progress, [&] { return WinHttpReceiveResponse(handle.get(), nullptr); });
  if (!received) {
    lost = lost_code();
    return forward_error(received);
  }

  HttpResponse response;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::unexpected(winhttp_error(GetLastError()));
  }
  response.status = static_cast<int>(status);
  auto raw = query_raw_headers(handle.get());
  if (!raw) return forward_error(raw);
  response.headers = parse_raw_headers(*raw);

  const bool bounded = is_error_status(response.status);
  BodyReceiver receiver(request);
  if (!bounded) {
    if (auto begun = receiver.begin(response); !begun) {
      response.body_error = std::move(begun.error());
      return response;
    }
  }
  while (true) {
    if (bounded && response.body.size() >= kErrorBodyLimit) {
      // No more of an error body is read; closing the handle drops the rest.
      const auto length = announced_length(response.headers);
      response.cut = HttpResponse::Cut{length && *length >= response.body.size()
                                           ? std::optional(*length - response.body.size())
                                           : std::nullopt};
      break;
    }
    auto available =
        complete(ex, progress, [&] { return WinHttpQueryDataAvailable(handle.get(), nullptr); });
    Result<DWORD> count = 0;
    if (available && *available > 0) {
      DWORD wanted = std::min<DWORD>(*available, sizeof ex.buffer);
      const std::uint64_t room = bounded ? kErrorBodyLimit - response.body.size() : receiver.room();
      wanted = static_cast<DWORD>(std::min<std::uint64_t>(wanted, room));
      count = complete(ex, progress,
                       [&] { return WinHttpReadData(handle.get(), ex.buffer, wanted, nullptr); });
    }
    if (!available || !count) {
      if (stop.stop_requested()) return canceled_error();
      response.body_error = std::move(!available ? available.error() : count.error());
      break;
    }
    if (*count == 0) break;
    progress.moved += *count;
    if (bounded) {
      response.body.append(ex.buffer, *count);
    } else if (auto taken = receiver.take(response, std::string_view(ex.buffer, *count)); !taken) {
      response.body_error = std::move(taken.error());
      break;
    }
  }
  if (!response.body_error && !response.cut &&
      ended_early(request.method, response, bounded ? response.body.size() : receiver.taken())) {
    response.body_error = winhttp_error(ERROR_WINHTTP_CONNECTION_ERROR);
  }
  // A redirect that repeats the request sends its body again; WinHTTP is done with this one.
  if (response.status == 307 || response.status == 308) request.body = ex.body;
  return response;
}

}  // namespace

// [SECTION] The session's creation

Result<std::unique_ptr<HttpSession>> create_http_session(const std::string& user_agent) {
  const std::wstring agent = win32::to_wide(user_agent);
  HINTERNET session =
      WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Automatic proxy settings need Windows 8.1; older systems take the registry's default.
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  if (session == nullptr) return std::unexpected(winhttp_error(GetLastError()));
  // TLS 1.2 or later, as on Linux. Systems that know nothing of TLS 1.3 refuse its flag.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      const DWORD error = GetLastError();
      WinHttpCloseHandle(session);
      return std::unexpected(winhttp_error(error));
    }
  }
  // Name resolution has no time-out of its own; the connect time-out covers each address.
  if (!WinHttpSetTimeouts(session, 0, kConnectTimeoutMs, kStallTimeoutMs, kStallTimeoutMs)) {
    const DWORD error = GetLastError();
    WinHttpCloseHandle(session);
    return std::unexpected(winhttp_error(error));
  }
  return std::make_unique<WinHttpSession>(session);
}

}  // namespace movarin::platform
