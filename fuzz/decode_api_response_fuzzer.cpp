// libFuzzer harness of reply decoding: the first byte picks the status, the rest is the body.
// Every reply type decodes or fails with one of the messages of reply decoding; a 2xx body
// that does not decode always fails with "Unable to decode API response body.".
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/analysis.h"
#include "client/api_client.h"
#include "client/commands.h"
#include "client/identity.h"
#include "client/update_status.h"
#include "core/text.h"

namespace {

constexpr std::array<int, 12> kStatuses = {200, 201, 204, 299, 302, 400,
                                           401, 404, 422, 500, 503, 599};

template <class T>
void decode_as(const movarin::platform::HttpResponse& response) {
  auto decoded = movarin::decode_api_response<T>(response);
  if (decoded) {
    if (response.status < 200 || response.status > 299 || response.status == 204) __builtin_trap();
    return;
  }
  const movarin::AgentError& error = decoded.error();
  if (!movarin::is_valid_utf8(error.chain_text())) __builtin_trap();
  if (response.status >= 200 && response.status <= 299 && response.status != 204 &&
      (error.outer_message() != "Unable to decode API response body." || error.chain().size() != 2))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  movarin::platform::HttpResponse response;
  response.status = kStatuses[data[0] % kStatuses.size()];
  response.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  decode_as<movarin::MeResponse>(response);
  decode_as<movarin::HeartbeatResponse>(response);
  decode_as<movarin::RotateTokenResponse>(response);
  decode_as<movarin::RegisterResponse>(response);
  decode_as<movarin::CommandListResponse>(response);
  decode_as<movarin::CommandMutationResponse>(response);
  decode_as<movarin::AgentUpdateStatusResponse>(response);
  decode_as<movarin::SubmitAnalysisResponse>(response);
  decode_as<movarin::AnalysisResponse>(response);
  return 0;
}
