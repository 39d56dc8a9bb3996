// Process entry: build the worker pool, run the command-line body on the main thread, shut
// the pool down, then report.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "core/text.h"
#include "core/thread_pool.h"
#include "main/run_cli.h"
#include "platform/args.h"
#include "platform/memory.h"

namespace movarin {

int agent_main(int argc, char** argv, const WindowEntries& windows) {
  platform::init_console();
  platform::return_large_blocks_to_the_system();

  auto runtime = ThreadPool::build();
  if (!runtime) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().chain_text().c_str());
    return 1;
  }

  auto outcome = run_cli(**runtime, platform::command_line_args(argc, argv), windows);
  (*runtime)->shutdown();

  if (auto* exit = std::get_if<cli::ParseExit>(&outcome)) {
    std::fflush(nullptr);
    return exit->code;
  }
  const Result<void>& result = std::get<Result<void>>(outcome);
  if (!result) {
    // Messages may carry a server's text: escaped, none of it can pass for a line of ours.
    std::vector<std::string> chain;
    for (const std::string& message : result.error().chain())
      chain.push_back(escape_controls(message));
    const std::string report =
        "Error: " + AgentError::from_chain(std::move(chain)).report_text() + "\n";
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace movarin
