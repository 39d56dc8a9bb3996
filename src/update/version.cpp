// Version parsing and ordering.
#include "update/version.h"

#include <algorithm>
#include <optional>

#include "core/text.h"

namespace movarin {
namespace {

// The characters with the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// The code point encoded by `bytes` when they are one well-formed UTF-8 sequence; text that
// is not valid UTF-8 is never white space, so it is left where it stands.
std::optional<char32_t> decode_one(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) return lead;
  if ((lead & 0xe0) == 0xc0) {
    length = 2;
    value = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3;
    value = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (bytes.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (!is_utf8_continuation(static_cast<char>(c))) return std::nullopt;
    value = (value << 6) | (c & 0x3f);
  }
  return value;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length =
        utf8_skip_continuations(text, 1, std::min<std::size_t>(text.size(), 4));
    const auto c = decode_one(text.substr(0, length));
    if (!c || !is_white_space(*c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t start = utf8_character_start(
        text, text.size() - 1, text.size() - std::min<std::size_t>(text.size(), 4));
    const auto c = decode_one(text.substr(start));
    if (!c || !is_white_space(*c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

VersionSegment parse_segment(std::string_view piece) {
  VersionSegment segment;
  std::size_t digits = 0;
  bool overflow = false;
  while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(piece[digits] - '0');
    if (segment.number > (UINT64_MAX - digit) / 10) overflow = true;
    if (!overflow) segment.number = segment.number * 10 + digit;
    ++digits;
  }
  if (overflow) segment.number = 0;
  segment.suffix.reserve(piece.size() - digits);
  for (char c : piece.substr(digits)) {
    segment.suffix += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return segment;
}

std::strong_ordering compare_suffixes(const std::string& a, const std::string& b) {
  if (a == b) return std::strong_ordering::equal;
  // A segment without a suffix is the release itself, above its "rc", "beta" and so on.
  if (a.empty()) return std::strong_ordering::greater;
  if (b.empty()) return std::strong_ordering::less;
  // std::string compares char, which may be signed; UTF-8 order needs unsigned bytes.
  return std::lexicographical_compare_three_way(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) <=> static_cast<unsigned char>(y);
      });
}

}  // namespace

std::vector<VersionSegment> parse_version_segments(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<VersionSegment> segments;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find_first_of(".-+"), text.size());
    if (end > 0) segments.push_back(parse_segment(text.substr(0, end)));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return segments;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version_segments(a);
  const auto right = parse_version_segments(b);
  const VersionSegment missing;
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const VersionSegment& x = i < left.size() ? left[i] : missing;
    const VersionSegment& y = i < right.size() ? right[i] : missing;
    if (x.number != y.number) return x.number <=> y.number;
    if (auto order = compare_suffixes(x.suffix, y.suffix); order != 0) return order;
  }
  return std::strong_ordering::equal;
}

}  // namespace movarin
