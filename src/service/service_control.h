// Registration and control of the agent's Windows service `MovarinAgent`: install, start,
// stop, uninstall and the state as text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/service_manager.h"

namespace movarin {

inline constexpr const char* kServiceName = "MovarinAgent";
inline constexpr const char* kServiceDisplayName = "Movarin Agent";
inline constexpr const char* kServiceDescription =
    "Movarin desktop troubleshooting agent service for background heartbeat and command polling.";
inline constexpr const char* kServiceRunArgument = "service-run";

// The executable and `service-run`, each quoted by the Windows rules only where needed.
std::string service_command_line(const std::filesystem::path& executable);

// "Stopped" … "Paused" for the state values 1 to 7; nothing for any other value.
std::optional<std::string> service_state_text(std::uint32_t state);

Result<platform::ServiceHandle> open_agent_service(platform::ServiceManager& manager,
                                                   std::uint32_t access);

Result<void> install_service();
Result<void> start_service();
Result<void> stop_service();
Result<void> uninstall_service();
Result<std::string> query_service_status();

}  // namespace movarin
