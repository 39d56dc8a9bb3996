// An HTTP session that records what it is asked to send and answers from a script, for
// tests of request shaping and reply handling without a network.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "client/api_client.h"
#include "platform/http.h"

namespace movarin::testing {

class FakeHttp : public platform::HttpSession {
 public:
  Result<platform::HttpResponse> send(platform::HttpRequest request, std::stop_token) override {
    sent.push_back(std::move(request));
    if (replies.empty()) return fail("connection refused (fake)");
    auto reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  }

  void reply(int status, std::string body) {
    platform::HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    replies.push_back(std::move(response));
  }
  void refuse() { replies.push_back(std::unexpected(AgentError("connection refused (fake)"))); }

  std::vector<platform::HttpRequest> sent;
  std::deque<Result<platform::HttpResponse>> replies;
};

inline std::string header_of(const platform::HttpRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (header.name == name) return header.value;
  }
  return "(absent)";
}

// The client reads its token from `token`, which the fake keeps: it is neither copied nor
// moved.
struct FakeClient {
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::optional<std::string> token;
  ApiClient client;
  explicit FakeClient(std::optional<std::string> device_token = "tok-1",
                      std::string base = "http://srv")
      : token(std::move(device_token)), client(std::move(base), token ? &*token : nullptr, http) {}
  FakeClient(const FakeClient&) = delete;
  FakeClient& operator=(const FakeClient&) = delete;
};

}  // namespace movarin::testing
