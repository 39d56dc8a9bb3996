// The command-line body: logging, the parse, and the dispatch of every subcommand.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/thread_pool.h"
#include "main/cli.h"
#include "store/config.h"

namespace movarin {

// The windows that the command line opens. The executable passes their entry points in, so
// that the dispatch links none of the window code itself: the agent passes the launcher's
// and the capture window's, and a build without windows passes stand-ins.
struct WindowEntries {
  Result<void> (*launcher)(ThreadPool& runtime);
  Result<void> (*capture)(ThreadPool& runtime, StoredAgentConfig config);
};

// What the body ends with: the command's result, or the exit code of a parse that yielded no
// command (help or version printed, or a usage error), whose text has been written already.
using CliOutcome = std::variant<Result<void>, cli::ParseExit>;

CliOutcome run_cli(ThreadPool& runtime, const std::vector<std::string>& args,
                   const WindowEntries& windows);

// The whole process body around run_cli: the console, the worker pool, the error report on
// standard error. Returns the exit code.
int agent_main(int argc, char** argv, const WindowEntries& windows);

}  // namespace movarin
