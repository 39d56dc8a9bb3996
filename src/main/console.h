// Console output of the commands: result lines on standard output, in order with log lines.
// Their values often come from the server, so control characters in them are escaped.
#pragma once

#include <cstdio>
#include <fmt/format.h>
#include <string_view>

#include "core/text.h"

namespace movarin {

template <class... Args>
void print_line(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stdout, "{}\n", escape_controls(fmt::format(format, std::forward<Args>(args)...)));
  std::fflush(stdout);
}

// A text of several lines printed as it is (an answer in Markdown), with its line breaks but
// no other control character, then a line break.
inline void print_block(std::string_view text) {
  fmt::print(stdout, "{}\n", escape_controls_keeping_lines(text));
  std::fflush(stdout);
}

}  // namespace movarin
