#include "platform/posix/crypto_library.h"

namespace movarin::platform {

Result<const CryptoApi*> crypto() {
  static const Result<CryptoApi> loaded = load_library<CryptoApi>(
      "libcrypto.so.3", "OpenSSL's libcrypto",
      [](CryptoApi& api, const SharedLibrary& library, Result<void>& resolved) {
        MOVARIN_CRYPTO_FUNCTIONS(MOVARIN_RESOLVE_FUNCTION)
      });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace movarin::platform
