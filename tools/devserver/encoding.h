// Small text and digest helpers of the development server, on OpenSSL.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace movarin::devserver {

std::string base64_encode(std::string_view bytes);
// None when the text is not padded standard base64.
std::optional<std::string> base64_decode(std::string_view text);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// `bytes` random bytes as lower-case hexadecimal.
std::string random_hex(std::size_t bytes);

// The current UTC time as 2024-05-01T12:00:00.000Z.
std::string timestamp_now();

}  // namespace movarin::devserver
