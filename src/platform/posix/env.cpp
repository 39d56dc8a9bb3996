// Environment variables on POSIX systems, whose environment is already bytes.
#include "platform/env.h"

#include <cstdlib>
#include <string>

namespace movarin::platform {

std::optional<std::string> env_var(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_env_var(std::string_view name, const std::optional<std::string>& value) {
  const std::string key(name);
  if (value) {
    ::setenv(key.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(key.c_str());
  }
}

}  // namespace movarin::platform
