// The agent's version, which CMake's project version defines for every target, and the
// platform it reports: the user agents, the fingerprint, the registration and the defaults
// of the device record carry them.
#pragma once

#include <string_view>

#ifndef MOVARIN_VERSION
#error "MOVARIN_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace movarin {

// Texts that carry the version (the user agents) join MOVARIN_VERSION itself as a literal,
// so that they stay constants too.
inline constexpr std::string_view kAgentVersion = MOVARIN_VERSION;
inline constexpr std::string_view kAgentPlatform = "windows";

}  // namespace movarin
