// The HTTP transport: one session per API client, sending one request at a time and
// returning the status, headers and body, or the transport's error. Request shaping (URLs,
// query encoding, bearer header, JSON and multipart bodies) is portable and lives in the
// client; both transports send exactly the bytes they are given.
//
// Every wait is bounded: connecting gives up after 30 s, and a transfer that moves no bytes
// for 120 s fails. Redirects are followed (at most 10), only to http and https URLs. TLS
// certificates are verified against the system's trust store: on Windows the certificate
// stores (a root added to the local machine's Root store is trusted); on Linux the system's
// bundle file and certificate folder, where the environment variable SSL_CERT_FILE, when set,
// names a PEM file that replaces the bundle file, as it does for OpenSSL's own programs.
#pragma once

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

struct HttpRequest {
  std::string method;  // "GET", "POST"
  std::string url;     // absolute, query included
  std::vector<HttpHeader> headers;
  // Sent as it is, from this very buffer: an upload of several megabytes is not copied again.
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // names as received
  std::string body;
  // Set when the head arrived but the body could not be read whole; `body` then holds what
  // did arrive.
  std::optional<AgentError> body_error;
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

// A session with its own connection pool, sending `user_agent` as the User-Agent header.
Result<std::unique_ptr<HttpSession>> create_http_session(const std::string& user_agent);

}  // namespace movarin::platform
