// SHA-256 with the Windows cryptography API (CNG).
#include <windows.h>

#include "platform/sha256.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "platform/system_error.h"

namespace movarin::platform {
namespace {

// The provider is opened once; CNG allows one algorithm handle to be shared by threads.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
      // Every supported Windows ships SHA-256; a wrong digest would be worse than stopping.
      std::abort();
    }
    return handle;
  }();
  return provider;
}

}  // namespace

Sha256::Sha256() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0) std::abort();
  state_ = hash;
}

Sha256::~Sha256() {
  BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Sha256::update(std::string_view bytes) {
  // HashData takes a ULONG length, so large inputs go in slices.
  while (!bytes.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_),
                       reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0) < 0) {
      std::abort();
    }
    bytes.remove_prefix(chunk);
  }
}

std::string Sha256::finish_hex() {
  unsigned char digest[32];
  if (BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest, sizeof digest, 0) < 0) {
    std::abort();
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof digest * 2);
  for (unsigned char byte : digest) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

Result<std::string> sha256_hex(const HeldFile& file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.native());
  Sha256 digest;
  char buffer[64 * 1024];
  std::uint64_t offset = 0;
  while (true) {
    // Each read names its offset: the handle's own position plays no part.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &count, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return std::unexpected(last_system_error());
    }
    if (count == 0) break;
    digest.update(std::string_view(buffer, count));
    offset += count;
  }
  return digest.finish_hex();
}

}  // namespace movarin::platform
