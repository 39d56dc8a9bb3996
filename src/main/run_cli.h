// The command-line body: logging, the parse, and the dispatch of every subcommand.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/thread_pool.h"

namespace movarin {

Result<void> run_cli(ThreadPool& runtime, const std::vector<std::string>& args);

}  // namespace movarin
