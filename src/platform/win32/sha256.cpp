// SHA-256 with the Windows cryptography API (CNG).
#include <windows.h>

#include "platform/sha256.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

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

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[32];
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0) std::abort();
  // HashData takes a ULONG length, so large inputs go in slices.
  while (!bytes.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0) <
        0) {
      std::abort();
    }
    bytes.remove_prefix(chunk);
  }
  if (BCryptFinishHash(hash, digest, sizeof digest, 0) < 0) std::abort();
  BCryptDestroyHash(hash);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof digest * 2);
  for (unsigned char byte : digest) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

}  // namespace movarin::platform
