// ApiClient: one server base URL, the device token of its holder and one HTTP session; and
// the pieces every endpoint is built from (URL rule, bearer header, reply decoding).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "client/encoding.h"
#include "core/error.h"
#include "core/json.h"
#include "core/version.h"
#include "platform/http.h"

namespace movarin {

inline constexpr std::string_view kUserAgent = "movarin-agent/" MOVARIN_VERSION;

// Every request of the API ends within this time (and a second for every 256 KiB moved, so
// that a long answer coming at a fair pace is read whole), whatever the server trickles, so
// that one server that stalls cannot hold the agent loop (and with it both heartbeat and
// command pass), a console command or a window task for good. It is long enough for the
// largest screenshot upload on a slow line.
inline constexpr std::chrono::seconds kApiRequestDeadline{60};

// The largest 2xx body of the API that is read; a longer one cannot be read. The largest
// replies are analyses: one echoes its prompt (for a follow-up, the whole conversation
// before it) with the summary and the Markdown answer. The windows draw, record and copy
// answers of 50 MB (their tests and benchmarks do), so the bound leaves room for one of those
// with its JSON escapes and is still memory the agent can spare.
inline constexpr std::uint64_t kApiReplyLimit = 64u << 20;

class ApiClient {
 public:
  // The token is read where it is kept (the configuration's, for the device's requests) at
  // every request and never copied: a token rotated or taken up from the file is the one that
  // the next request carries. It must outlive the client; none: requests that need it fail.
  ApiClient(std::string base_url, const std::string* device_token,
            std::shared_ptr<platform::HttpSession> http)
      : base_url_(std::move(base_url)), device_token_(device_token), http_(std::move(http)) {}

  const std::string& base_url() const { return base_url_; }
  const std::string* device_token() const { return device_token_; }
  // Requests end promptly once this token is asked to stop.
  void set_stop_token(std::stop_token stop) { stop_ = std::move(stop); }
  const std::stop_token& stop_token() const { return stop_; }

  struct Call {
    std::string method;
    std::string path;  // "/agent/me", ids already encoded
    QueryPairs query;
    bool authorized = true;
    std::optional<std::string> body;  // sent with `content_type`
    std::string content_type = "application/json";
    std::string context;  // the endpoint's sentence for a request that cannot be sent
  };

  // The shape of every endpoint: URL, authorisation (its failure returned unchanged, nothing
  // sent), body, send (a failure wrapped in the endpoint's sentence) and reply decoding.
  // The call is taken over so that its body becomes the request body without a copy.
  template <class T>
  Result<T> call(Call call) const;

  Result<platform::HttpResponse> send(Call call) const;

 private:
  std::string base_url_;
  const std::string* device_token_;
  std::shared_ptr<platform::HttpSession> http_;
  std::stop_token stop_;
};

Result<ApiClient> build_api_client(std::string server_url, const std::string* device_token);

std::string endpoint_url(const ApiClient& client, std::string_view path);
Result<void> authorize_request(const ApiClient& client, platform::HttpRequest& request);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(int status);

// Status 204, body read failures, 2xx decoding as T, and the server's error otherwise. An
// error body that the transport cut is shown as far as it was read, on a character boundary,
// with "… (N more bytes)" after it, or "… (truncated)" when its length was not announced.
Result<std::string_view> checked_body(const platform::HttpResponse& response);
AgentError error_from_response(const platform::HttpResponse& response);

template <class T>
Result<T> decode_api_response(const platform::HttpResponse& response) {
  auto body = checked_body(response);
  if (!body) return forward_error(body);
  if (response.status < 200 || response.status > 299)
    return std::unexpected(error_from_response(response));
  return with_context(json::decode<T>(*body), "Unable to decode API response body.");
}

template <class T>
Result<T> ApiClient::call(Call request) const {
  auto response = send(std::move(request));
  if (!response) return forward_error(response);
  return decode_api_response<T>(*response);
}

}  // namespace movarin
