// SHA-256 digests (FIPS 180-4) from the system's cryptography library.
#pragma once

#include <string>
#include <string_view>

namespace movarin::platform {

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace movarin::platform
