// Version parsing and ordering.
#include "update/version.h"

#include <algorithm>

#include "core/text.h"

namespace movarin {
namespace {

// Leading ASCII digits become the number and the rest, lower-cased, the suffix: "12RC1" gives (12,
// "rc1"), "rc1" gives (0, "rc1"). On overflow the digits are still consumed, so none reach the
// suffix, and the number ends as 0.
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
  segment.suffix = ascii_lower(piece.substr(digits));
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

// Surrounding space and any run of leading 'v' or 'V' go first. Empty pieces between separators
// are skipped, so "v1..2-" gives (1, "") and (2, ""), and an empty text gives no segments.
std::vector<VersionSegment> parse_version_segments(std::string_view text) {
  text = trim_space(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<VersionSegment> segments;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find_first_of(".-+"), text.size());
    if (end > 0) segments.push_back(parse_segment(text.substr(0, end)));
    // Skips the separator too; the min keeps the last piece from stepping past the end.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return segments;
}

// Shorter lists are padded with (0, ""), so "1.2" equals "1.2.0". "1.2.0-rc1" is lower than
// "1.2.0" because its fourth segment's suffix "rc1" ranks below the missing segment's empty
// suffix.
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
