// Helpers for talking to an in-process development server with httplib's client.
#pragma once

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "devserver.h"

namespace movarin::devserver::testing {

using nlohmann::json;

inline httplib::Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// The parsed body of a reply with the expected status; null (and a test failure) otherwise.
inline json reply_json(const httplib::Result& result, int status) {
  if (!result) {
    ADD_FAILURE() << "no reply: " << httplib::to_string(result.error());
    return nullptr;
  }
  EXPECT_EQ(result->status, status) << result->body;
  return json::parse(result->body, nullptr, false);
}

inline json registration_body(const std::string& code, const std::string& name = "DESK-01") {
  return json{{"activationCode", code},
              {"fingerprint", std::string(64, 'a')},
              {"name", name},
              {"platform", "windows"},
              {"version", "0.1.0"}};
}

// Registers a device with the default code and returns its token.
inline std::string register_device(httplib::Client& client) {
  const json body =
      reply_json(client.Post("/api/v1/agent/register",
                             registration_body(std::string(kDefaultActivationCode)).dump(),
                             "application/json"),
                 200);
  return body.value("token", "");
}

}  // namespace movarin::devserver::testing
