// Device registration: the fingerprint and the registration request.
#pragma once

#include <optional>
#include <string>

#include "client/identity.h"

namespace movarin {

// SHA-256 of the host name followed by the agent's platform and version ("windows" and
// "0.1.0"), in lower-case hexadecimal.
Result<std::string> device_fingerprint();

// Compact JSON with the keys in ascending order; `fingerprint` null when absent.
std::string registration_body(const std::string& activation_code, const std::string& name,
                              const std::optional<std::string>& fingerprint,
                              const std::string& platform, const std::string& version);

Result<RegisterResponse> request_registration(const ApiClient& client,
                                              const std::string& activation_code,
                                              const std::string& name,
                                              const std::optional<std::string>& fingerprint,
                                              const std::string& platform,
                                              const std::string& version);

}  // namespace movarin
