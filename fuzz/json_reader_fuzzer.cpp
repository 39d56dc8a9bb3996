// libFuzzer harness of the strict JSON reader and the file decoders built on it: any input
// reads or fails with a message, and what was read writes back as a document that reads as
// the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/text.h"
#include "store/config.h"
#include "store/history.h"

namespace {

template <class T>
void decode_as(std::string_view text) {
  auto decoded = movarin::json::decode<T>(text);
  if (!decoded && !movarin::is_valid_utf8(decoded.error().chain_text())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = movarin::json::parse(text);
  if (value) {
    const std::string written = movarin::json::write_value(*value);
    auto again = movarin::json::parse(written);
    if (!again || movarin::json::write_value(*again) != written) __builtin_trap();
  }
  decode_as<movarin::StoredAgentConfig>(text);
  decode_as<movarin::HistoryStore>(text);
  return 0;
}
