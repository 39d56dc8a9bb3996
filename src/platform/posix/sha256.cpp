// SHA-256 with OpenSSL.
#include "platform/sha256.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "platform/posix/crypto_library.h"
#include "platform/system_error.h"

namespace movarin::platform {
namespace {

// The library every TLS connection needs is missing; a wrong digest would be worse than
// stopping, as on Windows.
const CryptoApi& crypto_or_abort() {
  // Each method calls this again rather than keeping the table, and any failure to load the
  // library ends the process.
  auto api = crypto();
  if (!api) {
    std::fprintf(stderr, "%s\n", api.error().chain_text().c_str());
    std::abort();
  }
  return **api;
}

}  // namespace

// Aborts unless the context is allocated and set up for SHA-256, so every Sha256 owns a ready
// context in state_.
Sha256::Sha256() {
  const CryptoApi& api = crypto_or_abort();
  EVP_MD_CTX* context = api.EVP_MD_CTX_new();
  if (context == nullptr || api.EVP_DigestInit_ex(context, api.EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
  state_ = context;
}

Sha256::~Sha256() {
  crypto_or_abort().EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_));
}

void Sha256::update(std::string_view bytes) {
  if (crypto_or_abort().EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), bytes.data(),
                                         bytes.size()) != 1) {
    std::abort();
  }
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // For SHA-256, size is 32, which gives 64 lowercase hex characters.
  if (crypto_or_abort().EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest, &size) != 1) {
    std::abort();
  }
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Hashes bytes in one pass. For example, sha256_hex("") returns the digest of the empty input.
std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

Result<std::string> sha256_hex(const HeldFile& file) {
  // pread reads from the offset given here, so the file's own position is left untouched.
  const int fd = static_cast<int>(file.native());
  Sha256 digest;
  // The file is hashed in 64 KiB chunks from offset 0 until pread returns 0. An interrupted read
  // is retried; any other error is returned.
  char buffer[64 * 1024];
  off_t offset = 0;
  while (true) {
    const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (count == 0) break;
    digest.update(std::string_view(buffer, static_cast<std::size_t>(count)));
    offset += count;
  }
  return digest.finish_hex();
}

}  // namespace movarin::platform
