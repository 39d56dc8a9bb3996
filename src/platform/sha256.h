// SHA-256 digests (FIPS 180-4) from the system's cryptography library.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/files.h"

namespace movarin::platform {

// A digest taken piece by piece, for content too large to hold at once (an installer as it
// arrives). The system's library cannot fail here but for want of memory; it is not worth a
// wrong digest, so the process ends instead.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits. Ends the digest: nothing more may be added.
  std::string finish_hex();

 private:
  void* state_;
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The digest of what a held file holds, read from its start through the held handle in
// pieces: what is checked is what that handle starts, and it is never held in memory whole.
Result<std::string> sha256_hex(const HeldFile& file);

}  // namespace movarin::platform
