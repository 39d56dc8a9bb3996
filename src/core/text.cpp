// Text helpers.
#include "core/text.h"

#include <algorithm>
#include <fmt/format.h>
#include <type_traits>
#include <utility>

namespace movarin {

namespace {

// Writes the escape of a control character: \n, \r, \t, \0, else \u{..} in hexadecimal.
void append_control_escape(std::string& out, unsigned code) {
  static constexpr std::pair<unsigned, std::string_view> kNamed[] = {
      {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}, {'\0', "\\0"}};
  for (const auto& [named, escape] : kNamed) {
    if (named == code) {
      out += escape;
      return;
    }
  }
  out += fmt::format("\\u{{{:x}}}", code);
}

}  // namespace

namespace detail {

CodePoint decode_multibyte(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // How many continuation bytes the lead asks for, and the range its first one must lie
  // in: the narrower ranges exclude overlong forms, surrogates and values past U+10FFFF.
  std::size_t needed = 0;
  char32_t value = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    needed = 1;
    value = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    needed = 2;
    value = lead & 0x0f;
    if (lead == 0xe0) lower = 0xa0;
    if (lead == 0xed) upper = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xf0) lower = 0x90;
    if (lead == 0xf4) upper = 0x8f;
  }
  std::size_t end = at + 1;
  std::size_t taken = 0;
  while (taken < needed && end < text.size()) {
    const auto next = static_cast<unsigned char>(text[end]);
    if (next < lower || next > upper) break;
    value = (value << 6) | (next & 0x3f);
    lower = 0x80;
    upper = 0xbf;
    ++end;
    ++taken;
  }
  if (needed == 0 || taken < needed) return {0xfffd, end, false};
  return {value, end, true};
}

}  // namespace detail

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      append_control_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string quoted_path(const std::filesystem::path& path) {
  return quote(display_path(path));
}

std::filesystem::path path_from_utf8(std::string_view text) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return std::filesystem::path(std::string(text));
  } else {
    // The conversion to UTF-16 throws on bytes that are not UTF-8.
    const std::string valid = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
  }
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// Native path text is UTF-8 bytes on POSIX systems and UTF-16 on Windows; an unpaired
// surrogate is what makes UTF-16 invalid. `lossy` replaces, otherwise nothing is returned.
[[maybe_unused]] std::optional<std::string> native_utf8(const std::string& native, bool lossy) {
  if (lossy) return lossy_utf8(native);
  if (!is_valid_utf8(native)) return std::nullopt;
  return native;
}

[[maybe_unused]] std::optional<std::string> native_utf8(const std::wstring& native, bool lossy) {
  std::string out;
  out.reserve(native.size());
  bool unpaired = false;
  for_each_utf16_code_point(native, [&](char32_t code) {
    if (!is_surrogate(code)) {
      append_utf8(out, code);
    } else if (lossy) {
      out += kReplacement;
    } else {
      unpaired = true;
    }
  });
  if (unpaired) return std::nullopt;
  return out;
}

// POSIX paths are their own bytes; UTF-16 has no exact UTF-8 form when a surrogate is
// unpaired, and u8string() would throw on it.
[[maybe_unused]] std::string native_text(const std::string& native) {
  return native;
}

[[maybe_unused]] std::string native_text(const std::wstring& native) {
  return *native_utf8(native, true);
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return native_text(path.native());
}

std::string display_path(const std::filesystem::path& path) {
  return *native_utf8(path.native(), true);
}

std::optional<std::string> unicode_path_text(const std::filesystem::path& path) {
  return native_utf8(path.native(), false);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_code_point(bytes, [&](const CodePoint& code, std::size_t at) {
    if (code.valid) {
      out.append(bytes.substr(at, code.end - at));
    } else {
      out += kReplacement;
    }
  });
  return out;
}

namespace {

// The embeddings, overrides, isolates and marks that reorder the text after them: a
// terminal that honours them would show the rest of the line reversed or moved.
bool is_bidi_control(char32_t code) {
  return code == 0x061c || code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
         (code >= 0x2066 && code <= 0x2069);
}

std::string escape_line_text(std::string_view text, bool keep_lines) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](const CodePoint& code, std::size_t at) {
    if (!code.valid) {
      for (std::size_t i = at; i < code.end; ++i)
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      return;
    }
    const char32_t c = code.value;
    const bool kept =
        keep_lines &&
        (c == '\n' || c == '\t' || (c == '\r' && code.end < text.size() && text[code.end] == '\n'));
    // C1 controls are U+0080 to U+009F.
    const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
    if ((control && !kept) || is_bidi_control(c)) {
      append_control_escape(out, static_cast<unsigned>(c));
    } else {
      out.append(text.substr(at, code.end - at));
    }
  });
  return out;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  return escape_line_text(text, false);
}

std::string escape_controls_keeping_lines(std::string_view text) {
  return escape_line_text(text, true);
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(0, utf8_character_start(text, limit));
}

bool is_valid_utf8(std::string_view text) {
  bool valid = true;
  for_each_code_point(text, [&](const CodePoint& code, std::size_t) { return valid = code.valid; });
  return valid;
}

namespace {

// How many bytes of white space the last code point at the end of `text` takes; 0 when it
// is not white space. Its first byte is the last one that does not continue a sequence: a
// pass from the front would start a code point there too.
std::size_t trailing_space_length(std::string_view text) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    std::size_t i = text.size() - length;
    if (is_utf8_continuation(text[i])) continue;
    return is_unicode_space(next_code_point(text, i)) && i == text.size() ? length : 0;
  }
  return 0;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Only the white space at the ends is looked at, so a line of any length is trimmed at once.
std::string_view trim_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t length = trailing_space_length(text.substr(begin, end - begin));
    if (length == 0) break;
    end -= length;
  }
  return begin == end ? std::string_view() : text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
  return trim_space(text).empty();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace movarin
