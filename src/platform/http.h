// The HTTP transport: one session per API client, sending one request at a time and
// returning the status, headers and body, or the transport's error. Request shaping (URLs,
// query encoding, bearer header, JSON and multipart bodies) is portable and lives in the
// client; both transports send exactly the bytes they are given.
//
// Every wait is bounded: connecting gives up after 30 s; a request with a deadline ends at it,
// whatever the server trickles; any other request (an installer download) ends once its
// average rate over a window falls below a floor. Both transports check these limits the same
// way and fail with the same texts.
//
// Redirects are followed by the shared rules below rather than by each system's library, so
// that both behave alike: at most 10, only to http and https URLs, 301, 302 and 303 turn a
// POST into a GET without its body, 307 and 308 repeat the request as it was, and sensitive
// headers never go to another origin. A redirect status without a Location is a response like
// any other.
//
// An error body (any status outside 2xx) is read up to `kErrorBodyLimit` bytes and no further:
// a server cannot make the agent hold, log or show more than that. A 2xx body is read up to
// the request's `body_limit`: one announced as longer is not read at all, and one that grows
// past it ends the transfer there; either way the body cannot be read. A response head is
// read up to `kHeadLimit` bytes; past it the request fails. On Windows that is WinHTTP's own
// bound, which Wine accepts and does not keep: under Wine a head without end is ended by the
// request's deadline alone.
//
// A request that never reached the server goes out on a fresh connection: a kept connection
// that shows the server's close (a TLS close_notify, the end of the stream) before the request
// is written is not used. A request that may have reached the server is never sent again,
// except one that only reads (GET, HEAD), once, when its connection ended before any answer.
//
// TLS 1.2 or later is spoken, and certificates are verified against the system's trust store: on
// Windows the certificate stores (a root added to the local machine's Root store is trusted); on
// Linux the system's bundle file and certificate folder, where the environment variable
// SSL_CERT_FILE, when set, names a PEM file that replaces the bundle file, as it does for OpenSSL's
// own programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace movarin::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  // Sensitive values (the bearer token) never reach a log, an error text or a debug trace.
  bool sensitive = false;
};

inline constexpr std::size_t kErrorBodyLimit = 64 * 1024;
// The most of a response head (status line and header fields) that is read.
inline constexpr std::size_t kHeadLimit = 256 * 1024;
// The 2xx body limit of a request that sets none.
inline constexpr std::uint64_t kDefaultBodyLimit = 16u << 20;
inline constexpr int kMaxRedirects = 10;

// A deadline grows by a second for every this many bytes moved, so that a large reply that
// keeps coming at a fair pace is not cut off, while a server that trickles is still held to
// the deadline itself.
inline constexpr std::uint64_t kDeadlineBytesPerSecond = 256u << 10;

// The slowest a transfer without a deadline may go: below `bytes_per_second` on average over
// the last `window` (and at least one window after its start), it fails.
struct RateFloor {
  std::uint64_t bytes_per_second = 1024;
  std::chrono::milliseconds window{30'000};
};

struct HttpRequest {
  std::string method;  // "GET", "POST"
  std::string url;     // absolute, query included
  std::vector<HttpHeader> headers;
  // Sent as it is, from this very buffer: an upload of several megabytes is not copied again.
  std::string body;
  // The whole exchange, redirects included, ends within this time and a second for every
  // kDeadlineBytesPerSecond bytes moved; the rate floor then does not apply.
  std::optional<std::chrono::milliseconds> deadline;
  RateFloor rate_floor;
  // The most of a 2xx body that is read, whether kept or handed to `on_body`.
  std::uint64_t body_limit = kDefaultBodyLimit;
  // When set, a 2xx body goes here piece by piece as it arrives instead of into the response;
  // returning false ends the transfer (the body then cannot be read). Bodies of other
  // statuses are kept as ever.
  std::function<bool(std::string_view)> on_body;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // names as received
  std::string body;
  // Set when the head arrived but the body could not be read whole; `body` then holds what
  // did arrive.
  std::optional<AgentError> body_error;
  // Set when an error body was cut at `kErrorBodyLimit`: how many bytes were left unread, when
  // the server announced the length.
  struct Cut {
    std::optional<std::uint64_t> unread;
  };
  std::optional<Cut> cut;
};

class HttpSession {
 public:
  virtual ~HttpSession() = default;

  // Sends the request, which it takes over, and waits for the whole response. Fails (with
  // the transport's own error text, no context) when the request cannot be sent or no
  // response head arrives: a request that `check_http_request` refuses, name resolution,
  // connection, TLS, the redirect limit, a time-out, or a stop request.
  virtual Result<HttpResponse> send(HttpRequest request, std::stop_token stop = {}) = 0;
};

// What every transport refuses before it connects, with the same texts on every system: a
// URL without a scheme, a scheme other than http and https ("localhost:18080" has the scheme
// "localhost" and is refused, never taken for http), an empty host, a header name that is
// not a token, and a header value with anything but visible ASCII, spaces and tabs (a CR or
// LF would split it into two header lines). Values never appear in the error text.
Result<void> check_http_request(const HttpRequest& request);

// The failure of a request whose response head passes `kHeadLimit`.
AgentError head_limit_error();

// Whether a body of this status is kept whole (2xx) or cut at `kErrorBodyLimit`.
bool is_error_status(int status);

// Where a transport keeps or hands on a body as it arrives, within the request's limit, with
// the same texts on every system.
class BodyReceiver {
 public:
  explicit BodyReceiver(const HttpRequest& request);
  // The head has arrived: the error when a 2xx body is announced longer than the limit.
  Result<void> begin(HttpResponse& response);
  // How many more bytes may come before the limit is passed (a read of one more shows it).
  std::uint64_t room() const;
  // One piece; the error when it takes the body past its limit or the receiver refuses it.
  Result<void> take(HttpResponse& response, std::string_view bytes);
  // The 2xx bytes taken so far, kept or handed on.
  std::uint64_t taken() const { return taken_; }

 private:
  std::uint64_t limit_;
  const std::function<bool(std::string_view)>* on_body_;
  bool bounded_ = false;  // a 2xx body, under the limit
  std::uint64_t taken_ = 0;
};

// The first header of that name, its case aside; none when there is none.
const HttpHeader* find_header(const std::vector<HttpHeader>& headers, std::string_view name);

// The announced Content-Length of a response without chunked framing; none otherwise.
std::optional<std::uint64_t> announced_length(const std::vector<HttpHeader>& headers);

// The deadline and the rate floor of one exchange, measured from its start across every
// redirect. Transports report the bytes moved so far and ask when to look again.
class TransferLimits {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TransferLimits(const HttpRequest& request, Clock::time_point start = Clock::now());
  // The failure once a limit is passed, with the same text on every system.
  Result<void> check(std::uint64_t bytes_moved, Clock::time_point now = Clock::now());
  // When a limit could next be passed, `bytes_moved` so far; the transport must look again by
  // then.
  Clock::time_point next_check(std::uint64_t bytes_moved,
                               Clock::time_point now = Clock::now()) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  // The deadline, grown by what has moved.
  std::chrono::milliseconds allowed(std::uint64_t bytes_moved) const;

  Clock::time_point start_;
  std::optional<std::chrono::milliseconds> deadline_;
  RateFloor floor_;
  std::vector<Sample> samples_;  // about one a second over the last window
};

// The request that a redirect asks for, none when the response is no redirect to follow (not
// 301, 302, 303, 307 or 308, or without a Location), or the error when `followed` redirects
// were followed already. The Location is resolved against the request's URL.
std::optional<Result<HttpRequest>> redirected_request(const HttpRequest& sent,
                                                      const HttpResponse& response, int followed);

// A reference resolved against an absolute base URL; the fragment is dropped.
std::string resolve_url(std::string_view base, std::string_view reference);

// A session with its own connection pool, sending `user_agent` as the User-Agent header.
Result<std::unique_ptr<HttpSession>> create_http_session(const std::string& user_agent);

}  // namespace movarin::platform
