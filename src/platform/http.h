// The HTTP transport: one session per API client, sending one request at a time and
// returning the status, headers and body, or the transport's error. Request shaping (URLs,
// query encoding, bearer header, JSON and multipart bodies) is portable and lives in the
// client; both transports send exactly the bytes they are given.
//
// Every wait is bounded: connecting gives up after 30 s, and a transfer that moves no bytes
// for 120 s fails. Redirects are followed (at most 10), only to http and https URLs. TLS
// certificates are verified against the system's trust store.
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

  // Sends the request and waits for the whole response. Fails (with the transport's own
  // error text, no context) when the request cannot be sent or no response head arrives:
  // a URL that is not absolute http or https, name resolution, connection, TLS, a header
  // value that cannot be sent, the redirect limit, a time-out, or a stop request.
  virtual Result<HttpResponse> send(const HttpRequest& request, std::stop_token stop = {}) = 0;
};

// A session with its own connection pool, sending `user_agent` as the User-Agent header.
Result<std::unique_ptr<HttpSession>> create_http_session(const std::string& user_agent);

}  // namespace movarin::platform
