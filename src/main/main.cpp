// The agent's executable: the command line with the windows' entry points.
#include "desktop/capture_app.h"
#include "launcher/launcher_app.h"
#include "main/run_cli.h"

int main(int argc, char** argv) {
  return movarin::agent_main(
      argc, argv, {.launcher = movarin::run_launcher, .capture = movarin::run_capture_window});
}
