// The capture window as the `desktop` command and the launcher open it.
#pragma once

#include "core/error.h"
#include "core/thread_pool.h"
#include "store/config.h"

namespace movarin {

// Takes a screenshot of the whole desktop, then shows the capture window on this thread
// until it is closed. Submission workers run on `runtime`.
Result<void> run_capture_window(ThreadPool& runtime, StoredAgentConfig config);

}  // namespace movarin
