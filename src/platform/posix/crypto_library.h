// OpenSSL's libcrypto, loaded with the first token or digest: commands that need neither
// (`--version`, usage errors) never map it.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "platform/posix/shared_library.h"

namespace movarin::platform {

// clang-format off
#define MOVARIN_CRYPTO_FUNCTIONS(X) \
  X(ERR_clear_error) X(ERR_error_string_n) X(ERR_get_error) X(RAND_bytes) X(EVP_sha256) \
  X(EVP_aes_256_gcm) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) \
  X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) \
  X(EVP_CIPHER_CTX_ctrl) X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate) X(EVP_EncryptFinal_ex) \
  X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex) X(EVP_PKEY_CTX_new_id) \
  X(EVP_PKEY_CTX_free) X(EVP_PKEY_derive_init) X(EVP_PKEY_CTX_set_hkdf_md) \
  X(EVP_PKEY_CTX_set1_hkdf_salt) X(EVP_PKEY_CTX_set1_hkdf_key) X(EVP_PKEY_CTX_add1_hkdf_info) \
  X(EVP_PKEY_derive)
// clang-format on

struct CryptoApi {
  MOVARIN_CRYPTO_FUNCTIONS(MOVARIN_DECLARE_FUNCTION)
};

Result<const CryptoApi*> crypto();

}  // namespace movarin::platform
