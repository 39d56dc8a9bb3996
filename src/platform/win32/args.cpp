// The command line on Windows, read with the wide API so that every argument arrives as the
// user typed it, whatever the console's code page.
#include <windows.h>

#include "platform/args.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <utility>

#include "core/text.h"
#include "platform/win32/command_line.h"

namespace movarin::platform {
namespace {

// UTF-8, except that an unpaired surrogate is written as the three bytes its value would
// have, where the system's conversion would put U+FFFD and lose the name.
std::string to_wtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_utf16_code_point(text, [&](char32_t code) { append_utf8(out, code); });
  return out;
}

// The reverse of to_wtf8; a byte that begins no sequence becomes U+FFFD.
std::wstring from_wtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    char32_t code = length == 1 ? lead : lead & (0x7f >> length);
    bool valid = lead < 0x80 || (lead >= 0xc2 && lead <= 0xf4 && i + length <= text.size());
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xc0) == 0x80;
      code = (code << 6) | (next & 0x3f);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!valid || code < kMinimum[length] || code > 0x10ffff) {
      out += L'\xfffd';
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      out += static_cast<wchar_t>(0xd800 + ((code - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xdc00 + ((code - 0x10000) & 0x3ff));
    } else {
      out += static_cast<wchar_t>(code);
    }
    i += length;
  }
  return out;
}

bool is_blank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

}  // namespace

namespace win32 {

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  if (line.empty()) return args;
  std::wstring program;
  if (line[0] == L'"') {
    const std::size_t close = line.find(L'"', 1);
    program =
        line.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1);
    i = close == std::wstring_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !is_blank(line[i])) ++i;
    program = line.substr(0, i);
  }
  args.push_back(std::move(program));

  while (i < line.size() && is_blank(line[i])) ++i;
  if (i == line.size()) return args;
  std::wstring arg;
  // 0 outside quotes, 1 inside; a run of quotes counts on, and the third makes a literal one.
  int quotes = 0;
  std::size_t backslashes = 0;
  while (i < line.size()) {
    const wchar_t c = line[i];
    if (is_blank(c) && quotes == 0) {
      args.push_back(std::exchange(arg, {}));
      while (i < line.size() && is_blank(line[i])) ++i;
      backslashes = 0;
      if (i == line.size()) return args;
      continue;
    }
    if (c == L'\\') {
      arg += c;
      ++backslashes;
      ++i;
      continue;
    }
    if (c != L'"') {
      arg += c;
      backslashes = 0;
      ++i;
      continue;
    }
    if (backslashes % 2 == 0) {
      arg.resize(arg.size() - backslashes / 2);
      ++quotes;
    } else {
      arg.resize(arg.size() - backslashes / 2 - 1);
      arg += L'"';
    }
    backslashes = 0;
    ++i;
    for (; i < line.size() && line[i] == L'"'; ++i) {
      if (++quotes == 3) {
        arg += L'"';
        quotes = 0;
      }
    }
    if (quotes == 2) quotes = 0;
  }
  args.push_back(std::move(arg));
  return args;
}

}  // namespace win32

std::vector<std::string> command_line_args(int argc, char** argv) {
  const std::vector<std::wstring> wide = win32::split_command_line(GetCommandLineW());
  if (wide.empty()) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(wide.size());
  for (const std::wstring& arg : wide) args.push_back(to_wtf8(arg));
  return args;
}

std::filesystem::path path_from_argument(const std::string& argument) {
  return std::filesystem::path(from_wtf8(argument));
}

void init_console() {
  // Our text is UTF-8 and written byte for byte: no CR is added before LF, and a console
  // shows UTF-8 when its output code page says so.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace movarin::platform
