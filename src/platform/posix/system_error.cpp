// System errors from errno values.
#include "platform/system_error.h"

#include <cerrno>
#include <fmt/format.h>
#include <system_error>

namespace movarin::platform {

AgentError system_error(unsigned long code) {
  const int value = static_cast<int>(code);
  // The text is the generic category's message followed by " (os error <code>)".
  return AgentError(fmt::format("{} (os error {})", std::generic_category().message(value), value));
}

AgentError last_system_error() {
  // errno must be read right after the failing call.
  return system_error(static_cast<unsigned long>(errno));
}

}  // namespace movarin::platform
