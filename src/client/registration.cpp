// Device registration.
#include "client/registration.h"

#include "platform/host.h"
#include "platform/sha256.h"

namespace movarin {

Result<std::string> device_fingerprint() {
  auto host = platform::read_host_name();
  if (!host) return forward_error(host);
  return platform::sha256_hex(*host + "windows" + "0.1.0");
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

Result<StoredAgentConfig> register_agent(const std::string& server_url,
                                         const std::string& activation_code,
                                         const std::string& name, std::stop_token stop) {
  // Registration never fails for want of a fingerprint: the server gets null instead.
  auto fingerprint = device_fingerprint();
  auto client = build_api_client(server_url, std::nullopt);
  if (!client) return forward_error(client);
  client->set_stop_token(stop);
  auto reply = request_registration(*client, activation_code, name,
                                    fingerprint ? std::optional(*fingerprint) : std::nullopt,
                                    "windows", "0.1.0");
  if (!reply) return forward_error(reply);

  StoredAgentConfig config{
      .server_url = server_url,
      .device_token = std::move(reply->token),
      .device_id = std::move(reply->device.id),
      .device_name = std::move(reply->device.name),
      .organization_id = std::move(reply->organization.id),
      .organization_name = std::move(reply->organization.name),
      .organization_slug = std::move(reply->organization.slug),
      .platform = std::move(reply->device.platform).value_or("windows"),
      .version = std::move(reply->device.version).value_or("0.1.0"),
      .runtime = default_runtime_config(),
  };
  auto refreshed = refresh_identity(config, std::move(stop));
  if (!refreshed) return forward_error(refreshed);
  auto saved = save_agent_config(*refreshed);
  if (!saved) return forward_error(saved);
  return refreshed;
}

}  // namespace movarin
