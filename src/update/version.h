// Version texts as the agent orders them: segments split at '.', '-' and '+', each a number
// with an optional lower-case suffix.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace movarin {

struct VersionSegment {
  std::uint64_t number = 0;
  std::string suffix;  // ASCII capitals already lower-cased

  bool operator==(const VersionSegment&) const = default;
};

// Never fails: a piece without leading digits, or with too many for 64 bits, has number 0.
std::vector<VersionSegment> parse_version_segments(std::string_view text);

// a against b. A missing segment counts as (0, ""), and an empty suffix ranks above any other,
// so a pre-release or build part makes a version lower.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace movarin
