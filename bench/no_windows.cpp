// The window entry points replaced by stubs, so that the agent linked with this file instead
// of them leaves out the windows, their toolkit and fonts: the executable's size then tells
// what the windows cost.
#include "desktop/capture_app.h"
#include "launcher/launcher_app.h"

namespace movarin {

Result<void> run_capture_window(ThreadPool&, StoredAgentConfig) {
  return fail("This build has no windows.");
}

Result<void> run_launcher(ThreadPool&) {
  return fail("This build has no windows.");
}

}  // namespace movarin
