// Machine-scope protection on Linux: AES-256-GCM under a key derived with HKDF-SHA256 from
// the machine id, so every account of this machine can unprotect while a copied file reveals
// nothing elsewhere. Sealed form: a version byte, the 12-byte nonce, the ciphertext and the
// 16-byte tag.
#include "platform/protect.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/files.h"
#include "platform/posix/crypto_library.h"

namespace movarin::platform {
namespace {

// The first byte of every sealed value; unprotect_machine_scope rejects any other first byte
// before it derives a key.
constexpr unsigned char kVersion = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// The fixed salt and info passed to HKDF together with the machine id; changing either yields a
// different key, so values sealed before the change could no longer be opened.
constexpr std::string_view kSalt = "movarin-agent";
constexpr std::string_view kInfo = "device token protection v1";

using Key = std::array<unsigned char, 32>;

// Reports the oldest error in OpenSSL's queue, or "unknown error" when the queue is empty, then
// clears the queue so that a later failure does not show this error again.
std::unexpected<AgentError> openssl_failure(const CryptoApi& api, std::string_view what) {
  char text[256] = "unknown error";
  if (unsigned long code = api.ERR_get_error(); code != 0)
    api.ERR_error_string_n(code, text, sizeof text);
  api.ERR_clear_error();
  return std::unexpected(AgentError(std::string(what) + ": " + text));
}

// The two files are tried in order. A missing file, or one that holds only newlines and spaces,
// moves on to the next. Trailing newlines and spaces are trimmed so that the key depends on the id
// alone.
Result<std::string> machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto bytes = read_file(path);
    if (!bytes) continue;
    while (!bytes->empty() && (bytes->back() == '\n' || bytes->back() == ' ')) bytes->pop_back();
    if (!bytes->empty()) return std::move(*bytes);
  }
  return fail("This machine has no machine id (/etc/machine-id or /var/lib/dbus/machine-id).");
}

// HKDF-SHA256 with the machine id as secret and the fixed salt and info, expanded to the 32 bytes
// that AES-256 needs.
Result<Key> derive_key_now(const CryptoApi& api) {
  auto id = machine_id();
  if (!id) return std::unexpected(std::move(id.error()));
  std::unique_ptr<EVP_PKEY_CTX, decltype(api.EVP_PKEY_CTX_free)> ctx(
      api.EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), api.EVP_PKEY_CTX_free);
  Key key{};
  std::size_t length = key.size();
  const auto* salt = reinterpret_cast<const unsigned char*>(kSalt.data());
  const auto* info = reinterpret_cast<const unsigned char*>(kInfo.data());
  const auto* secret = reinterpret_cast<const unsigned char*>(id->data());
  // The chain stops at the first step that fails, and OpenSSL's error queue then names that step's
  // cause.
  if (!ctx || api.EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      api.EVP_PKEY_CTX_set_hkdf_md(ctx.get(), api.EVP_sha256()) <= 0 ||
      api.EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt, static_cast<int>(kSalt.size())) <= 0 ||
      api.EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), secret, static_cast<int>(id->size())) <= 0 ||
      api.EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info, static_cast<int>(kInfo.size())) <= 0 ||
      api.EVP_PKEY_derive(ctx.get(), key.data(), &length) <= 0) {
    return openssl_failure(api, "Unable to derive the protection key");
  }
  return key;
}

// Every config save and load seals or opens the token; the machine id does not change while
// the process runs, so it is read and the key derived once. A failure is not kept: the next
// call tries again.
Result<Key> derive_key(const CryptoApi& api) {
  static std::mutex mutex;
  static std::optional<Key> cached;
  std::lock_guard lock(mutex);
  if (!cached) {
    auto key = derive_key_now(api);
    if (!key) return key;
    cached = *key;
  }
  return *cached;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(CryptoApi::EVP_CIPHER_CTX_free)>;

}  // namespace

Result<std::string> protect_machine_scope(std::string_view plain) {
  auto loaded = crypto();
  if (!loaded) return forward_error(loaded);
  const CryptoApi& api = **loaded;
  auto key = derive_key(api);
  if (!key) return std::unexpected(std::move(key.error()));
  // GCM output is as long as its input, so the whole sealed form is sized up front. For example,
  // 10 plain bytes give 1 + 12 + 10 + 16 = 39 bytes: the version at 0, the nonce at 1 to 12, the
  // ciphertext at 13 to 22 and the tag at 23 to 38.
  std::string sealed(1 + kNonceSize + plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  out[0] = kVersion;
  unsigned char* nonce = out + 1;
  unsigned char* body = nonce + kNonceSize;
  // Each seal draws a fresh random nonce, because the cached key is reused for every call.
  if (api.RAND_bytes(nonce, kNonceSize) != 1)
    return openssl_failure(api, "Unable to create a nonce");

  CipherContext ctx(api.EVP_CIPHER_CTX_new(), api.EVP_CIPHER_CTX_free);
  int written = 0;
  int final_written = 0;
  // EncryptFinal_ex writes no further bytes for GCM. The tag therefore goes right after the
  // plain.size() bytes of ciphertext.
  if (!ctx ||
      api.EVP_EncryptInit_ex(ctx.get(), api.EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      api.EVP_EncryptUpdate(ctx.get(), body, &written,
                            reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<int>(plain.size())) != 1 ||
      api.EVP_EncryptFinal_ex(ctx.get(), body + written, &final_written) != 1 ||
      api.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) !=
          1) {
    return openssl_failure(api, "Unable to protect data");
  }
  return sealed;
}

Result<std::string> unprotect_machine_scope(std::string_view sealed) {
  // The length check comes first, so the offsets below cannot run past the input. The shortest
  // form, 29 bytes, holds an empty plaintext.
  if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != static_cast<char>(kVersion)) {
    return fail("The data is not in the protected form.");
  }
  auto loaded = crypto();
  if (!loaded) return forward_error(loaded);
  const CryptoApi& api = **loaded;
  auto key = derive_key(api);
  if (!key) return std::unexpected(std::move(key.error()));
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  const unsigned char* nonce = in + 1;
  const unsigned char* body = nonce + kNonceSize;
  // For a 39-byte input, 39 - 1 - 12 - 16 = 10 bytes of ciphertext.
  const std::size_t body_size = sealed.size() - 1 - kNonceSize - kTagSize;
  std::array<unsigned char, kTagSize> tag{};
  std::copy_n(body + body_size, kTagSize, tag.begin());

  std::string plain(body_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherContext ctx(api.EVP_CIPHER_CTX_new(), api.EVP_CIPHER_CTX_free);
  int written = 0;
  int final_written = 0;
  // The tag must be set before DecryptFinal_ex, which checks it. Any changed byte, or data sealed
  // under another machine's id and so another key, fails there, and the partly decrypted plaintext
  // is dropped with the error.
  if (!ctx ||
      api.EVP_DecryptInit_ex(ctx.get(), api.EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      api.EVP_DecryptUpdate(ctx.get(), out, &written, body, static_cast<int>(body_size)) != 1 ||
      api.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      api.EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) != 1) {
    return openssl_failure(api, "Unable to unprotect data");
  }
  return plain;
}

}  // namespace movarin::platform
