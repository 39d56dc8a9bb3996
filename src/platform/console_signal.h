// The console's interrupt (Ctrl-C; SIGINT on POSIX systems).
#pragma once

#include <functional>

#include "core/error.h"

namespace movarin::platform {

// From now on each Ctrl-C calls `on_interrupt` (on a thread of the system's or ours) instead
// of ending the process. Once per process.
Result<void> listen_for_interrupt(std::function<void()> on_interrupt);

}  // namespace movarin::platform
