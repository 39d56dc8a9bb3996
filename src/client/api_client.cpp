// The API client core.
#include "client/api_client.h"

#include <fmt/format.h>

#include "core/text.h"

namespace movarin {
namespace {

// The shape of the server's error reply, a JSON object with one "error" string.
struct ApiErrorBody {
  std::string error;
};

Result<void> read_json(const json::Value& value, ApiErrorBody& out) {
  return json::read_object(value, "ApiErrorBody", {json::field("error", out.error)});
}

// The message of a refusal, without its status.
AgentError refusal_message(const platform::HttpResponse& response) {
  // For a whole body, the server's own "error" text becomes the entire message if the body decodes
  // as ApiErrorBody. Otherwise the message gives the status, the reason phrase and the body as
  // lossy UTF-8.
  if (!response.cut) {
    if (auto body = json::decode<ApiErrorBody>(response.body))
      return AgentError(std::move(body->error));
    return AgentError(fmt::format("API request failed with status {} {}: {}", response.status,
                                  reason_phrase(response.status), lossy_utf8(response.body)));
  }
  // A character that the cut split is left out whole and counted with what was not read.
  std::string_view kept = response.body;
  // Walks back over up to four trailing UTF-8 continuation bytes, stopping at the byte before
  // them.
  std::size_t start = kept.size();
  while (start > 0 && kept.size() - start < 4 && is_utf8_continuation(kept[start - 1])) --start;
  // If that lead byte plus its tail is not valid UTF-8, the partial character is cut. If the body
  // ends in E2 82, the first two bytes of a three-byte character, start stops one byte back, "E2
  // 82" fails validation and both bytes go. A complete E2 82 AC, or a final ASCII byte, validates
  // and stays.
  if (start > 0 && !is_valid_utf8(kept.substr(start - 1))) kept = kept.substr(0, start - 1);
  // The bytes cut here are added to the unread count, so 100 unread plus 2 cut prints "… (102 more
  // bytes)".
  const std::size_t dropped = response.body.size() - kept.size();
  // Without an unread count, the marker cannot give a number and says only "truncated".
  const std::string marker = response.cut->unread
                                 ? fmt::format("… ({} more bytes)", *response.cut->unread + dropped)
                                 : std::string("… (truncated)");
  return AgentError(fmt::format("API request failed with status {} {}: {}{}", response.status,
                                reason_phrase(response.status), lossy_utf8(kept), marker));
}

}  // namespace

Result<ApiClient> build_api_client(std::string server_url, const std::string* device_token) {
  auto http = platform::create_http_session(std::string(kUserAgent));
  if (!http)
    return std::unexpected(
        std::move(http.error()).with_context("Unable to construct HTTP client."));
  while (!server_url.empty() && server_url.back() == '/') server_url.pop_back();
  return ApiClient(std::move(server_url), device_token, std::move(*http));
}

// The path must begin with "/". For example, "/agent/analyses" gives
// "<base>/api/v1/agent/analyses".
std::string endpoint_url(const ApiClient& client, std::string_view path) {
  return fmt::format("{}/api/v1{}", client.base_url(), path);
}

// Without a token this fails before anything is sent.
Result<void> authorize_request(const ApiClient& client, platform::HttpRequest& request) {
  if (!client.device_token()) return fail("This operation requires a registered device token.");
  request.headers.push_back({"Authorization", "Bearer " + *client.device_token(), true});
  return {};
}

// Every request gets the fixed deadline and reply size limit. The query is form-encoded after "?"
// only when it is non-empty. An authorization failure returns without any network traffic, and
// Content-Type is added only when there is a body.
Result<platform::HttpResponse> ApiClient::send(Call call) const {
  platform::HttpRequest request;
  request.method = std::move(call.method);
  request.url = endpoint_url(*this, call.path);
  request.deadline = kApiRequestDeadline;
  request.body_limit = kApiReplyLimit;
  if (!call.query.empty()) request.url += "?" + form_encode_query(call.query);
  if (call.authorized) {
    auto authorized = authorize_request(*this, request);
    if (!authorized) return forward_error(authorized);
  }
  if (call.body) {
    request.headers.push_back({"Content-Type", std::move(call.content_type)});
    request.body = std::move(*call.body);
  }
  return with_context(http_->send(std::move(request), stop_), call.context);
}

// A 204 counts as an error because callers expect JSON. The returned view points into
// response.body, so it is valid only while the response lives.
Result<std::string_view> checked_body(const platform::HttpResponse& response) {
  if (response.status == 204) return fail("Expected JSON response body, received no content.");
  if (response.body_error) {
    return std::unexpected(
        AgentError(*response.body_error).with_context("Unable to read HTTP response body."));
  }
  return std::string_view(response.body);
}

// The refusal text carries the HTTP status alongside it, for callers that check it.
AgentError error_from_response(const platform::HttpResponse& response) {
  return std::move(refusal_message(response)).with_refused_status(response.status);
}

// The standard phrase for each listed code.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      // Codes outside the list land here; for example, both 299 and 599 print this text.
      return "<unknown status code>";
  }
}

}  // namespace movarin
