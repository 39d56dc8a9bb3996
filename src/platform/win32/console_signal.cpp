// Ctrl-C through the console control handler, which the system runs on a thread of its own.
#include <windows.h>

#include "platform/console_signal.h"

#include <mutex>

#include "platform/system_error.h"

namespace movarin::platform {
namespace {

std::function<void()>* g_callback = nullptr;

BOOL WINAPI on_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  (*g_callback)();
  return TRUE;  // handled: the process is not ended
}

}  // namespace

Result<void> listen_for_interrupt(std::function<void()> on_interrupt) {
  if (g_callback != nullptr) return fail("The interrupt listener is already installed.");
  g_callback = new std::function<void()>(std::move(on_interrupt));
  if (!SetConsoleCtrlHandler(on_control, TRUE)) return std::unexpected(last_system_error());
  return {};
}

}  // namespace movarin::platform
