// Version segments and the order of version texts.
#include "update/version.h"

#include <gtest/gtest.h>

namespace movarin {
namespace {

// Each case pairs a text with the segments that parse_version_segments must give. A leading run of
// v or V is dropped. White space, including U+3000, U+00A0 and U+2028, is trimmed from both ends.
// Empty pieces between dots vanish. Text after the leading digits becomes that segment's
// ASCII-lowercased suffix, while non-ASCII letters stay as they are. A "-" or "+" starts a segment
// of number 0.
TEST(VersionTest, ParsesSegments) {
  const std::pair<std::string, std::vector<VersionSegment>> cases[] = {
      {"vV1.20-RC+Build.x", {{1, ""}, {20, ""}, {0, "rc"}, {0, "build"}, {0, "x"}}},
      {" \t1..2\n", {{1, ""}, {2, ""}}},
      {"1A2", {{1, "a2"}}},
      {"", {}},
      {"v", {}},
      {"18446744073709551615", {{18446744073709551615u, ""}}},
      {"18446744073709551616", {{0, ""}}},
      {"99999999999999999999Beta", {{0, "beta"}}},
      {"1.Ünï", {{1, ""}, {0, "Ünï"}}},
      {"\u3000v1.2\u00a0\u2028", {{1, ""}, {2, ""}}},
      // An overlong space is not white space, so it stays in the first segment.
      {"\xc0\xa0"
       "1",
       {{0,
         "\xc0\xa0"
         "1"}}},
  };
  for (const auto& [text, segments] : cases) {
    // Streams the input text so that a failing case names itself.
    EXPECT_EQ(parse_version_segments(text), segments) << text;
  }
}

TEST(VersionTest, OrdersVersions) {
  using std::strong_ordering;
  struct Case {
    std::string a;
    std::string b;
    strong_ordering order;
  };
  // The cases show that a segment with text sorts below the same number without text. So "unknown"
  // ({0,"unknown"}) is below "0" ({0,""}), "-beta" and "+build5" sort below the bare release, and
  // missing segments count as zero.
  const Case cases[] = {
      {"1.0", "1.0.0", strong_ordering::equal},
      {"v1.2.3", "1.2.3", strong_ordering::equal},
      {"V1.2.3", "1.2.3", strong_ordering::equal},
      {"vv1.2.3", "1.2.3", strong_ordering::equal},
      {"  1.2.3 \n", "1.2.3", strong_ordering::equal},
      {"\u00a01.2.3\u3000", "1.2.3", strong_ordering::equal},
      {"1.10", "1.9", strong_ordering::greater},
      {"2", "10", strong_ordering::less},
      {"1.2.3-RC1", "1.2.3-rc1", strong_ordering::equal},
      {"1.0.0-alpha", "1.0.0-beta", strong_ordering::less},
      {"1.0.0-rc.1", "1.0.0-rc.2", strong_ordering::less},
      {"1.2.3-beta", "1.2.3", strong_ordering::less},
      {"1.2.3+build5", "1.2.3", strong_ordering::less},
      {"1.0rc", "1.0", strong_ordering::less},
      {"1.0beta", "1.0beta2", strong_ordering::less},
      {"1.0\u00e9", "1.0z", strong_ordering::greater},  // bytes compare unsigned
      {"99999999999999999999", "0", strong_ordering::equal},
      {"", "0", strong_ordering::equal},
      {"1..2", "1.2", strong_ordering::equal},
      {"unknown", "0", strong_ordering::less},
      {"unknown", "0.0.0", strong_ordering::less},
      {"unknown", "0.0.1", strong_ordering::less},
      {"unknown", "1.0.0", strong_ordering::less},
      {"2.0.0", "1.9.9", strong_ordering::greater},
  };
  for (const auto& [a, b, order] : cases) {
    EXPECT_TRUE(compare_versions(a, b) == order) << a << " vs " << b;
    // The reversed call must give the mirrored order: 0 <=> greater is less, so compare_versions
    // is checked in both directions.
    EXPECT_TRUE(compare_versions(b, a) == 0 <=> order) << b << " vs " << a;
  }
}

}  // namespace
}  // namespace movarin
