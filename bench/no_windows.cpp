// The agent without its windows: the same command line with stand-ins for the windows' entry
// points, so that the launcher, the capture window, the toolkit and the fonts stay out of the
// link and the executable's size tells what the windows cost.
#include "main/run_cli.h"

namespace movarin {
namespace {

Result<void> no_capture_window(ThreadPool&, StoredAgentConfig) {
  return fail("This build has no windows.");
}

Result<void> no_launcher(ThreadPool&) {
  return fail("This build has no windows.");
}

}  // namespace
}  // namespace movarin

int main(int argc, char** argv) {
  return movarin::agent_main(
      argc, argv, {.launcher = movarin::no_launcher, .capture = movarin::no_capture_window});
}
