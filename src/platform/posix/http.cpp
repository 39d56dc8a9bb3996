// The HTTP transport on Linux: libcurl, one easy handle per session so that its connection
// cache serves every request of the session. libcurl is loaded with the first session, so
// commands that make no request never map it or the libraries it pulls in.
#include "platform/http.h"

// The type-checking macros of curl.h would take the calls through the table below apart.
#define CURL_DISABLE_TYPECHECK
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/env.h"
#include "platform/posix/shared_library.h"

namespace movarin::platform {
namespace {

// clang-format off
#define MOVARIN_CURL_FUNCTIONS(X) \
  X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_reset) \
  X(curl_easy_setopt) X(curl_easy_perform) X(curl_easy_strerror) X(curl_slist_append) \
  X(curl_slist_free_all)
// clang-format on

struct CurlApi {
  MOVARIN_CURL_FUNCTIONS(MOVARIN_DECLARE_FUNCTION)
};

// Loaded and globally initialised once, on the first session.
Result<const CurlApi*> curl() {
  static const Result<CurlApi> loaded = [] {
    auto library_api = load_library<CurlApi>(
        "libcurl.so.4", "libcurl",
        [](CurlApi& api, const SharedLibrary& library, Result<void>& resolved) {
          MOVARIN_CURL_FUNCTIONS(MOVARIN_RESOLVE_FUNCTION)
        });
    if (library_api && library_api->curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return Result<CurlApi>(fail("libcurl could not initialise itself."));
    return library_api;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

// The sockets of the session's connections, so that a kept one can be looked at before a
// request goes out on it.
struct SocketBook {
  struct Entry {
    curl_socket_t socket;
    bool fresh;  // opened for the exchange under way
  };
  std::vector<Entry> entries;
};

int on_socket_opened(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<SocketBook*>(user)->entries.push_back({socket, true});
  return CURL_SOCKOPT_OK;
}

int on_socket_closed(void* user, curl_socket_t socket) {
  auto& entries = static_cast<SocketBook*>(user)->entries;
  std::erase_if(entries, [&](const SocketBook::Entry& entry) { return entry.socket == socket; });
  return ::close(socket);
}

// Whether the socket is bound to this local address.
bool bound_to(curl_socket_t socket, std::string_view ip, int port) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  int bound_port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    bound_port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    bound_port = ntohs(v6.sin6_port);
  } else {
    return false;
  }
  return bound_port == port && ip == text;
}

// An idle kept connection has nothing to say: anything waiting on it (a TLS close_notify, an
// unasked 408, the end of the stream) means the server has given it up, whether or not the
// closing has reached the socket yet. libcurl looks only for the end of the stream.
bool given_up(curl_socket_t socket) {
  pollfd watched{.fd = socket, .events = POLLIN | POLLRDHUP, .revents = 0};
  return ::poll(&watched, 1, 0) != 0;
}

struct Transfer {
  Transfer(const HttpRequest& request, const SocketBook& sockets, bool on_fresh_connection)
      : receiver(request),
        book(sockets),
        fresh(on_fresh_connection),
        repeatable(request.method == "GET" || request.method == "HEAD") {}
  HttpResponse response;
  BodyReceiver receiver;
  // Why the body was not read on: past its limit, or refused by its receiver.
  std::optional<AgentError> body_refusal;
  bool head_complete = false;
  std::size_t head_bytes = 0;  // of every head of the exchange, interim ones included
  std::optional<AgentError> head_refusal;
  const SocketBook& book;
  bool fresh;  // on a connection of its own: no kept one is looked at
  // A request that only reads may go out again after a kept connection ended without any
  // answer; any other may have been acted on.
  bool repeatable;
  int attempts = 0;           // connections the request was about to go out on
  bool not_repeated = false;  // libcurl's second attempt was refused
  bool stale = false;         // refused before it went out: the kept connection was given up
  std::stop_token stop;
  TransferLimits* limits = nullptr;
  std::uint64_t moved_before = 0;  // by the earlier requests of a redirect chain
  std::uint64_t moved = 0;         // by this one, as libcurl last reported it
  std::optional<AgentError> limit_error;
};

// Keeps the error of a step that failed where the transfer reports it from; true when it
// failed, and libcurl is to end the transfer.
bool failed(Result<void> step, std::optional<AgentError>& slot) {
  if (step) return false;
  slot = std::move(step.error());
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  HttpResponse& response = transfer->response;
  const std::size_t bytes = size * count;
  if (!is_error_status(response.status)) {
    const bool refused = failed(transfer->receiver.take(response, std::string_view(data, bytes)),
                                transfer->body_refusal);
    return refused ? 0 : bytes;
  }
  if (response.body.size() + bytes > kErrorBodyLimit) {
    // No more of an error body is read: the transfer ends here, and the caller gets what
    // was kept with the count of what was not.
    const std::size_t kept = kErrorBodyLimit - response.body.size();
    response.body.append(data, kept);
    const auto length = announced_length(response.headers);
    response.cut = HttpResponse::Cut{length && *length >= response.body.size()
                                         ? std::optional(*length - response.body.size())
                                         : std::nullopt};
    return 0;
  }
  response.body.append(data, bytes);
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // libcurl's own bounds (100 KiB a line, 300 KB in all) differ between its versions.
  transfer->head_bytes += line.size();
  if (transfer->head_bytes > kHeadLimit) {
    transfer->head_refusal = head_limit_error();
    return 0;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after an interim 1xx): forget the last one.
    transfer->response.headers.clear();
    transfer->head_complete = false;
    const std::size_t space = line.find(' ');
    transfer->response.status =
        space == std::string_view::npos ? 0 : std::atoi(line.data() + space + 1);
  } else if (line.empty()) {
    transfer->head_complete = true;
    // A body announced beyond its limit is not waited for.
    if (transfer->response.status >= 200) {
      if (failed(transfer->receiver.begin(transfer->response), transfer->body_refusal)) return 0;
    }
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    transfer->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->stop.stop_requested()) return 1;
  transfer->moved = static_cast<std::uint64_t>(downloaded + uploaded);
  const bool passed = failed(transfer->limits->check(transfer->moved_before + transfer->moved),
                             transfer->limit_error);
  return passed ? 1 : 0;
}

// Called once a connection is chosen, before a byte of the request is written. libcurl
// sends a request again on a fresh connection when the kept one it went out on ends without
// a byte of an answer, whatever the method: the server may have acted on it already (a
// heartbeat, a completion, an upload counted twice). Only a request that reads is let go
// again, once. A kept connection that the server has given up is not written to at all: the
// request is refused before it goes out, and sent on a fresh connection instead.
int on_before_request(void* user, char*, char* local_ip, int, int local_port) {
  auto* transfer = static_cast<Transfer*>(user);
  if (++transfer->attempts > 1 && (!transfer->repeatable || transfer->attempts > 2)) {
    transfer->not_repeated = true;
    return CURL_PREREQFUNC_ABORT;
  }
  for (const auto& entry : transfer->book.entries) {
    if (transfer->fresh) break;
    if (!entry.fresh && bound_to(entry.socket, local_ip, local_port) && given_up(entry.socket)) {
      transfer->stale = true;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  return CURL_PREREQFUNC_OK;
}

class CurlSession final : public HttpSession {
 public:
  CurlSession(const CurlApi& api, CURL* handle, std::string user_agent,
              std::optional<std::string> ca_file)
      : api_(api),
        handle_(handle),
        user_agent_(std::move(user_agent)),
        ca_file_(std::move(ca_file)) {}
  ~CurlSession() override { api_.curl_easy_cleanup(handle_); }

  Result<HttpResponse> send(HttpRequest request, std::stop_token stop) override {
    // The limits run from the first request across every redirect.
    TransferLimits limits(request);
    std::uint64_t moved = 0;
    for (int followed = 0;; ++followed) {
      auto response = send_one(request, stop, limits, moved);
      if (!response) return response;
      auto next = redirected_request(request, *response, followed);
      if (!next) return response;
      if (!*next) return std::unexpected(std::move(next->error()));
      request = std::move(**next);
    }
  }

 private:
  Result<HttpResponse> send_one(const HttpRequest& request, const std::stop_token& stop,
                                TransferLimits& limits, std::uint64_t& moved) {
    // libcurl guesses http for a URL without a scheme and sends a line break in a header
    // value as it is; the shared checks refuse both, as WinHTTP does.
    if (auto checked = check_http_request(request); !checked) return forward_error(checked);
    // A request refused on a kept connection that the server had given up never went out:
    // it goes on a fresh one. libcurl has closed the stale connection by then.
    for (bool fresh = false;; fresh = true) {
      if (auto sent = perform(request, stop, limits, moved, fresh)) return std::move(*sent);
    }
  }

  // The request's exchange on one connection; none when it was refused before it went out.
  std::optional<Result<HttpResponse>> perform(const HttpRequest& request,
                                              const std::stop_token& stop, TransferLimits& limits,
                                              std::uint64_t& moved, bool fresh) {
    // Resetting the options keeps the handle's connection cache.
    api_.curl_easy_reset(handle_);
    for (auto& entry : book_.entries) entry.fresh = false;
    Transfer transfer(request, book_, fresh);
    transfer.limits = &limits;
    transfer.moved_before = moved;
    transfer.stop = stop;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_slist* headers = nullptr;
    for (const HttpHeader& header : request.headers) {
      // "Name:" alone would remove the header; "Name;" is libcurl's way to send it empty.
      const std::string line =
          header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      headers = api_.curl_slist_append(headers, line.c_str());
    }
    // curl adds headers of its own that the request did not ask for: a form content type for
    // any body and "Expect: 100-continue" for large ones.
    if (find_header(request.headers, "Content-Type") == nullptr)
      headers = api_.curl_slist_append(headers, "Content-Type:");
    headers = api_.curl_slist_append(headers, "Expect:");

    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_USERAGENT, user_agent_.c_str());
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by the shared rules, one request at a time.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_CONNECTTIMEOUT, 30L);
    set(CURLOPT_NOSIGNAL, 1L);
    // Whatever the system's OpenSSL configuration allows, as on Windows.
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (ca_file_) set(CURLOPT_CAINFO, ca_file_->c_str());
    set(CURLOPT_SOCKOPTFUNCTION, on_socket_opened);
    set(CURLOPT_SOCKOPTDATA, &book_);
    set(CURLOPT_CLOSESOCKETFUNCTION, on_socket_closed);
    set(CURLOPT_CLOSESOCKETDATA, &book_);
    if (fresh) set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &transfer);
    // Without the hook (a libcurl older than 7.80) no kept connection is used: a request on
    // a fresh one is never sent again.
    if (set(CURLOPT_PREREQFUNCTION, on_before_request) != CURLE_OK ||
        set(CURLOPT_PREREQDATA, &transfer) != CURLE_OK) {
      set(CURLOPT_FRESH_CONNECT, 1L);
    }
    if (request.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
      // Sent from the request's own buffer, which outlives the transfer: no copy of an upload.
      set(CURLOPT_POSTFIELDS, request.body.data());
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    const CURLcode code = api_.curl_easy_perform(handle_);
    api_.curl_slist_free_all(headers);
    moved += transfer.moved;
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stale) return std::nullopt;
    if (code == CURLE_OK) return std::move(transfer.response);
    if (code == CURLE_WRITE_ERROR && transfer.response.cut) return std::move(transfer.response);

    AgentError error = [&] {
      if (transfer.not_repeated) {
        return AgentError(fmt::format("{} (curl error {})",
                                      api_.curl_easy_strerror(CURLE_GOT_NOTHING),
                                      static_cast<int>(CURLE_GOT_NOTHING)));
      }
      if (code == CURLE_WRITE_ERROR && transfer.head_refusal) {
        return std::move(*transfer.head_refusal);
      }
      // libcurl's own bound on one header line, 100 KiB, ends a line without end before the
      // line reaches the callback above, as an allocation it refused.
      if (code == CURLE_OUT_OF_MEMORY && !transfer.head_complete) return head_limit_error();
      if (code == CURLE_WRITE_ERROR && transfer.body_refusal) {
        return std::move(*transfer.body_refusal);
      }
      if (code != CURLE_ABORTED_BY_CALLBACK) {
        const std::string text =
            error_text[0] != '\0' ? std::string(error_text) : api_.curl_easy_strerror(code);
        return AgentError(fmt::format("{} (curl error {})", text, static_cast<int>(code)));
      }
      if (transfer.limit_error) return std::move(*transfer.limit_error);
      return AgentError("request canceled");
    }();
    // A complete head means the response arrived and only its body failed; a stop request
    // ends the request itself.
    if (transfer.head_complete && !transfer.stop.stop_requested()) {
      transfer.response.body_error = std::move(error);
      return std::move(transfer.response);
    }
    return Result<HttpResponse>(std::unexpected(std::move(error)));
  }

  template <class Value>
  CURLcode set(CURLoption option, Value value) {
    return api_.curl_easy_setopt(handle_, option, value);
  }

  const CurlApi& api_;
  CURL* handle_;
  std::string user_agent_;
  std::optional<std::string> ca_file_;
  // Outlives the handle's connections, which close their sockets through it until cleanup.
  SocketBook book_;
};

}  // namespace

Result<std::unique_ptr<HttpSession>> create_http_session(const std::string& user_agent) {
  auto api = curl();
  if (!api) return forward_error(api);
  CURL* handle = (*api)->curl_easy_init();
  if (handle == nullptr) return fail("libcurl could not create a transfer handle.");
  // libcurl itself reads no variable for its trust store (only the curl program does), so
  // the one that OpenSSL's programs honour is read here.
  std::optional<std::string> ca_file = env_var("SSL_CERT_FILE");
  if (ca_file && ca_file->empty()) ca_file.reset();
  return std::make_unique<CurlSession>(**api, handle, user_agent, std::move(ca_file));
}

}  // namespace movarin::platform
