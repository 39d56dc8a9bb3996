// What both transports share so that they behave alike: the checks of a request made before
// anything else, the limits of an exchange in time, and the rules of following a redirect.
#include <algorithm>
#include <fmt/format.h>

#include "core/text.h"
#include "platform/http.h"

namespace movarin::platform {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The token characters of RFC 9110, the grammar of header names.
bool is_token_char(unsigned char c) {
  return c > 0x20 && c < 0x7f &&
         std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) ==
             std::string_view::npos;
}

// Visible ASCII, spaces and tabs. A line break would end the header and start another one
// of the sender's choosing; bytes beyond ASCII are re-encoded by WinHTTP, so they could not
// go out as given on every system.
bool is_sendable_value_char(unsigned char c) {
  return (c >= 0x20 && c < 0x7f) || c == '\t';
}

std::optional<std::string_view> url_scheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0]) ||
      !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    return std::nullopt;
  }
  return url.substr(0, colon);
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string seconds_text(std::chrono::milliseconds duration) {
  return fmt::format("{:g} seconds", static_cast<double>(duration.count()) / 1000.0);
}

// The five parts of a URL reference by the grammar's own split (RFC 3986, appendix B).
struct UrlParts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
};

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  url = url.substr(0, url.find('#'));
  if (const auto scheme = url_scheme(url)) {
    parts.scheme = scheme;
    url.remove_prefix(scheme->size() + 1);
  }
  if (url.starts_with("//")) {
    const std::size_t end = url.find_first_of("/?", 2);
    parts.authority = url.substr(2, end == std::string_view::npos ? url.npos : end - 2);
    url.remove_prefix(end == std::string_view::npos ? url.size() : end);
  }
  const std::size_t question = url.find('?');
  parts.path = url.substr(0, question);
  if (question != std::string_view::npos) parts.query = url.substr(question + 1);
  return parts;
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const std::size_t slash = output.rfind('/');
      output.resize(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const std::size_t next = input.find('/', input.starts_with('/') ? 1 : 0);
      const std::size_t length = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
  return output;
}

std::string origin_of(std::string_view url) {
  const UrlParts parts = split_url(url);
  return ascii_lower(parts.scheme.value_or("")) + "://" + ascii_lower(parts.authority.value_or(""));
}

}  // namespace

const HttpHeader* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (equals_ignoring_ascii_case(header.name, name)) return &header;
  }
  return nullptr;
}

AgentError head_limit_error() {
  return AgentError(fmt::format("response head exceeds the limit of {} bytes", kHeadLimit));
}

bool is_error_status(int status) {
  return status < 200 || status > 299;
}

BodyReceiver::BodyReceiver(const HttpRequest& request)
    : limit_(request.body_limit), on_body_(request.on_body ? &request.on_body : nullptr) {}

Result<void> BodyReceiver::begin(HttpResponse& response) {
  bounded_ = !is_error_status(response.status);
  if (!bounded_) return {};
  const auto length = announced_length(response.headers);
  if (length && *length > limit_) {
    return fail(
        fmt::format("body of {} bytes announced, over the limit of {} bytes", *length, limit_));
  }
  // Room for what was announced, so that the body is never copied as it grows.
  if (length && on_body_ == nullptr) response.body.reserve(static_cast<std::size_t>(*length));
  return {};
}

std::uint64_t BodyReceiver::room() const {
  return limit_ - taken_ + 1;
}

Result<void> BodyReceiver::take(HttpResponse& response, std::string_view bytes) {
  if (bytes.size() > limit_ - taken_) {
    return fail(fmt::format("body exceeds the limit of {} bytes", limit_));
  }
  taken_ += bytes.size();
  if (on_body_ != nullptr) {
    if (!(*on_body_)(bytes)) return fail("body refused by its receiver");
    return {};
  }
  std::string& body = response.body;
  const std::size_t needed = body.size() + bytes.size();
  if (needed > body.capacity()) {
    // A body of unknown length grows by doubling while small; once large, it takes room up
    // to its limit at once. The system maps that room only as it is written, while every
    // step of doubling would leave the heap holding the steps before it: near the limit,
    // twice the limit.
    constexpr std::size_t kDoublingEnds = 1u << 20;
    const std::size_t room = needed <= kDoublingEnds ? std::max(needed, 2 * body.capacity())
                                                     : static_cast<std::size_t>(limit_);
    body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit_, room)));
  }
  body.append(bytes);
  return {};
}

std::optional<std::uint64_t> announced_length(const std::vector<HttpHeader>& headers) {
  if (find_header(headers, "Transfer-Encoding") != nullptr) return std::nullopt;
  const HttpHeader* length = find_header(headers, "Content-Length");
  if (length == nullptr || length->value.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : length->value) {
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

TransferLimits::TransferLimits(const HttpRequest& request, Clock::time_point start)
    : start_(start), deadline_(request.deadline), floor_(request.rate_floor) {
  samples_.push_back({start, 0});
}

std::chrono::milliseconds TransferLimits::allowed(std::uint64_t bytes_moved) const {
  return *deadline_ + std::chrono::seconds(bytes_moved / kDeadlineBytesPerSecond);
}

Result<void> TransferLimits::check(std::uint64_t bytes_moved, Clock::time_point now) {
  if (deadline_) {
    const auto allowed_time = allowed(bytes_moved);
    if (now - start_ < allowed_time) return {};
    return fail(
        fmt::format("Timed out: no complete response within {}", seconds_text(allowed_time)));
  }
  if (now - samples_.back().at >= std::chrono::seconds(1)) samples_.push_back({now, bytes_moved});
  // The oldest sample kept is the newest one at least a window old.
  const auto window_start = now - floor_.window;
  while (samples_.size() > 1 && samples_[1].at <= window_start) samples_.erase(samples_.begin());
  if (now - start_ < floor_.window || samples_.front().at > window_start) return {};
  const auto span = std::chrono::duration<double>(now - samples_.front().at).count();
  const double moved = static_cast<double>(bytes_moved - samples_.front().bytes);
  if (moved >= static_cast<double>(floor_.bytes_per_second) * span) return {};
  return fail(fmt::format("Timed out: less than {} bytes per second over the last {}",
                          floor_.bytes_per_second, seconds_text(floor_.window)));
}

TransferLimits::Clock::time_point TransferLimits::next_check(std::uint64_t bytes_moved,
                                                             Clock::time_point now) const {
  if (deadline_) return std::max(now, start_ + allowed(bytes_moved));
  // The floor is looked at about once a second, as the samples are taken.
  return std::max(now + std::chrono::milliseconds(250), start_ + floor_.window);
}

std::string resolve_url(std::string_view base, std::string_view reference) {
  const UrlParts ref = split_url(reference);
  const UrlParts from = split_url(base);
  std::string scheme;
  std::string authority;
  std::string path;
  std::string_view query;
  bool has_authority = false;
  bool has_query = false;
  if (ref.scheme) {
    scheme = *ref.scheme;
    has_authority = ref.authority.has_value();
    authority = ref.authority.value_or("");
    path = remove_dot_segments(ref.path);
    has_query = ref.query.has_value();
    query = ref.query.value_or("");
  } else {
    scheme = from.scheme.value_or("");
    if (ref.authority) {
      has_authority = true;
      authority = *ref.authority;
      path = remove_dot_segments(ref.path);
      has_query = ref.query.has_value();
      query = ref.query.value_or("");
    } else {
      has_authority = from.authority.has_value();
      authority = from.authority.value_or("");
      if (ref.path.empty()) {
        path = from.path;
        has_query = ref.query.has_value() || from.query.has_value();
        query = ref.query ? *ref.query : from.query.value_or("");
      } else {
        if (ref.path.starts_with('/')) {
          path = remove_dot_segments(ref.path);
        } else {
          std::string merged;
          if (has_authority && from.path.empty()) {
            merged = "/" + std::string(ref.path);
          } else {
            const std::size_t slash = from.path.rfind('/');
            merged =
                std::string(from.path.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) +
                std::string(ref.path);
          }
          path = remove_dot_segments(merged);
        }
        has_query = ref.query.has_value();
        query = ref.query.value_or("");
      }
    }
  }
  std::string out = scheme + ":";
  if (has_authority) out += "//" + authority;
  out += path;
  if (has_query) out += "?" + std::string(query);
  return out;
}

std::optional<Result<HttpRequest>> redirected_request(const HttpRequest& sent,
                                                      const HttpResponse& response, int followed) {
  if (!is_redirect_status(response.status)) return std::nullopt;
  const HttpHeader* location = find_header(response.headers, "Location");
  if (location == nullptr || location->value.empty()) return std::nullopt;
  if (followed >= kMaxRedirects) {
    return fail(fmt::format("Maximum ({}) redirects followed", kMaxRedirects));
  }
  HttpRequest next;
  next.method = sent.method;
  next.url = resolve_url(sent.url, location->value);
  next.deadline = sent.deadline;
  next.rate_floor = sent.rate_floor;
  next.body_limit = sent.body_limit;
  next.on_body = sent.on_body;
  // A POST answered with 301, 302 or 303 is fetched again as a GET without its body, as every
  // common client does; 307 and 308 ask for the very same request.
  const bool to_get = (response.status == 303 && sent.method != "HEAD") ||
                      ((response.status == 301 || response.status == 302) && sent.method == "POST");
  if (to_get) {
    next.method = "GET";
  } else {
    next.body = sent.body;
  }
  const bool same_origin = origin_of(next.url) == origin_of(sent.url);
  for (const HttpHeader& header : sent.headers) {
    if (to_get && (equals_ignoring_ascii_case(header.name, "Content-Type") ||
                   equals_ignoring_ascii_case(header.name, "Content-Length"))) {
      continue;
    }
    // Credentials stay with the origin they were given for.
    if (header.sensitive && !same_origin) continue;
    next.headers.push_back(header);
  }
  return next;
}

Result<void> check_http_request(const HttpRequest& request) {
  const std::string_view url = request.url;
  // "localhost:8080/x" is an absolute URL of the scheme "localhost" by the URL grammar; it is
  // refused as such rather than guessed to mean http.
  const auto scheme = url_scheme(url);
  if (!scheme) return fail("builder error: relative URL without a base");
  if (!equals_ignoring_ascii_case(*scheme, "http") &&
      !equals_ignoring_ascii_case(*scheme, "https")) {
    return fail("builder error: URL scheme is not allowed");
  }
  std::string_view rest = url.substr(scheme->size() + 1);
  if (!rest.starts_with("//")) return fail("builder error: empty host");
  std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // The port follows the last colon, unless that colon is inside a bracketed IPv6 address.
  if (const std::size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return fail("builder error: empty host");

  for (const HttpHeader& header : request.headers) {
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), [](char c) {
          return is_token_char(static_cast<unsigned char>(c));
        })) {
      return fail("builder error: invalid header name");
    }
    // The value itself never reaches the message: it may be the bearer token.
    if (!std::all_of(header.value.begin(), header.value.end(), [](char c) {
          return is_sendable_value_char(static_cast<unsigned char>(c));
        })) {
      return fail(fmt::format("builder error: invalid value for header {}", header.name));
    }
  }
  return {};
}

}  // namespace movarin::platform
