#include "core/base64.h"

#include <gtest/gtest.h>

namespace movarin {
namespace {

TEST(Base64Test, EncodesWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), plain);
  }
}

TEST(Base64Test, RejectsWhatIsNotTheCanonicalForm) {
  for (const char* text :
       {"Zg", "Zg=", "Zm9v!", "Z===", "Zh==", "Zg==Zg==", "dev-token-123", "a b="}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace movarin
