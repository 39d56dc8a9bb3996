// The command line on Windows, read with the wide API so that every argument arrives as the
// user typed it, whatever the console's code page.
#include <windows.h>

#include "platform/args.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/win32/utf16.h"

namespace movarin::platform {

std::vector<std::string> command_line_args(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(win32::to_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void init_console() {
  // Our text is UTF-8 and written byte for byte: no CR is added before LF, and a console
  // shows UTF-8 when its output code page says so.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace movarin::platform
