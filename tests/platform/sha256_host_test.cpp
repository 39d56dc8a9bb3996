// SHA-256 digests and the host name, from each system's own library.
#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/sha256.h"

namespace movarin::platform {
namespace {

// Each digest is compared as lowercase hexadecimal text.
TEST(Sha256Test, GivesTheKnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fixed input and output, so a change in how text is hashed shows up here.
  EXPECT_EQ(sha256_hex("DESK-01windows0.1.0"),
            "aff8660052dfdc342e278d9a4f24f5fcacd95775bac2f79df7f45a1ac97ec05d");
}

TEST(HostTest, ReadsANonEmptyName) {
  auto name = read_host_name();
  ASSERT_TRUE(name.has_value()) << name.error().chain_text();
  EXPECT_FALSE(name->empty());
  // A NUL inside the name would mean buffer bytes past the terminator were kept.
  EXPECT_EQ(name->find('\0'), std::string::npos);
}

}  // namespace
}  // namespace movarin::platform
