// SHA-256 with OpenSSL.
#include "platform/sha256.h"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "platform/posix/crypto_library.h"

namespace movarin::platform {

std::string sha256_hex(std::string_view bytes) {
  auto api = crypto();
  if (!api) {
    // The library every TLS connection needs is missing; a wrong digest would be worse than
    // stopping, as on Windows.
    std::fprintf(stderr, "%s\n", api.error().chain_text().c_str());
    std::abort();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  (*api)->EVP_Digest(bytes.data(), bytes.size(), digest, &size, (*api)->EVP_sha256(), nullptr);
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace movarin::platform
