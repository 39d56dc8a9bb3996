// Standard Base64 with padding (RFC 4648). Kept portable so that both targets store the
// protected device token in the same form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace movarin {

std::string base64_encode(std::string_view bytes);

// Only the canonical padded form decodes; anything else (a token in the clear, say) is nullopt.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace movarin
