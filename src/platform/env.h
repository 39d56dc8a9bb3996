// Environment variables, as UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace movarin::platform {

// The variable's value, or nullopt when it is not set. Read anew on every call.
std::optional<std::string> env_var(std::string_view name);

// Sets the variable for this process and the processes it starts; nullopt removes it.
void set_env_var(std::string_view name, const std::optional<std::string>& value);

}  // namespace movarin::platform
