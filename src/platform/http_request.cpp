// The checks of a request that do not depend on the system, made by both transports before
// anything else, so that they refuse the same requests with the same texts.
#include <algorithm>
#include <fmt/format.h>

#include "platform/http.h"

namespace movarin::platform {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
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

}  // namespace

Result<void> check_http_request(const HttpRequest& request) {
  const std::string_view url = request.url;
  // "localhost:8080/x" is an absolute URL of the scheme "localhost" by the URL grammar; it is
  // refused as such rather than guessed to mean http.
  const auto scheme = url_scheme(url);
  if (!scheme) return fail("builder error: relative URL without a base");
  if (!same_ascii_case_insensitive(*scheme, "http") &&
      !same_ascii_case_insensitive(*scheme, "https")) {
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
