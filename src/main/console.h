// Console output of the commands: result lines on standard output, in order with log lines.
#pragma once

#include <cstdio>
#include <fmt/format.h>

namespace movarin {

template <class... Args>
void print_line(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stdout, "{}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stdout);
}

}  // namespace movarin
