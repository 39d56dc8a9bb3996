// Machine-scope protection with the Windows data-protection API (DPAPI).
#include <windows.h>

#include "platform/protect.h"

#include <dpapi.h>

#include "platform/system_error.h"

namespace movarin::platform {
namespace {

// Points the blob at the caller's bytes without copying; the const_cast only fits the DATA_BLOB
// field type, since the input blob is only read.
DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies the output that DPAPI allocated into a string, then frees it with LocalFree, as DPAPI
// output buffers require.
std::string take(DATA_BLOB& blob) {
  std::string out(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  LocalFree(blob.pbData);
  return out;
}

}  // namespace

Result<std::string> protect_machine_scope(std::string_view plain) {
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB out{};
  // Local-machine scope lets any account on this machine unseal the result; forbidding UI makes a
  // call that would need a prompt fail instead.
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::unexpected(last_system_error());
  }
  return take(out);
}

Result<std::string> unprotect_machine_scope(std::string_view sealed) {
  DATA_BLOB in = blob_of(sealed);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return std::unexpected(last_system_error());
  }
  return take(out);
}

}  // namespace movarin::platform
