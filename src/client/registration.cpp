// Device registration.
#include "client/registration.h"

#include "core/version.h"
#include "platform/host.h"
#include "platform/sha256.h"

namespace movarin {

Result<std::string> device_fingerprint() {
  auto host = platform::read_host_name();
  if (!host) return forward_error(host);
  return platform::sha256_hex(*host + std::string(kAgentPlatform) + std::string(kAgentVersion));
}

std::string registration_body(const std::string& activation_code, const std::string& name,
                              const std::optional<std::string>& fingerprint,
                              const std::string& platform, const std::string& version) {
  nlohmann::json body;
  body["activationCode"] = activation_code;
  body["fingerprint"] = fingerprint ? nlohmann::json(*fingerprint) : nullptr;
  body["name"] = name;
  body["platform"] = platform;
  body["version"] = version;
  return json::write_body(body);
}

Result<RegisterResponse> request_registration(const ApiClient& client,
                                              const std::string& activation_code,
                                              const std::string& name,
                                              const std::optional<std::string>& fingerprint,
                                              const std::string& platform,
                                              const std::string& version) {
  return client.call<RegisterResponse>(
      {.method = "POST",
       .path = "/agent/register",
       .authorized = false,
       .body = registration_body(activation_code, name, fingerprint, platform, version),
       .context = "Unable to call device registration endpoint."});
}

}  // namespace movarin
