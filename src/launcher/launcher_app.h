// The launcher window as the program opens it when started without a subcommand.
#pragma once

#include "core/error.h"
#include "core/thread_pool.h"

namespace movarin {

// Shows the launcher on this thread until it closes; when a capture was asked for there,
// then opens the capture window on this thread too. Background tasks run on `runtime`.
Result<void> run_launcher(ThreadPool& runtime);

}  // namespace movarin
