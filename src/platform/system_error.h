// Errors reported by the operating system, as AgentError root causes: the system's own text
// followed by its code, "No such file or directory (os error 2)".
#pragma once

#include "core/error.h"

namespace movarin::platform {

// The error for a system error code (errno on POSIX, a Win32 error code on Windows).
AgentError system_error(unsigned long code);

// The error for the calling thread's last system error.
AgentError last_system_error();

}  // namespace movarin::platform
