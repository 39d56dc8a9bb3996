// Small text helpers shared by every module: the quoted form of paths in messages, UTF-8
// checks and conversions between paths and UTF-8 text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace movarin {

// The text between double quotation marks, each backslash doubled and every other character
// that a string literal escapes escaped the same way ("C:\\ProgramData" for C:\ProgramData).
std::string quote(std::string_view text);

// A path as text, in the platform's own separator form; never throws. POSIX paths are their
// own bytes, unchanged; a Windows path with an unpaired surrogate has U+FFFD in its place.
std::string path_text(const std::filesystem::path& path);
std::string quoted_path(const std::filesystem::path& path);
// The path that UTF-8 text names; never throws. Where paths are UTF-16 (Windows), bytes that
// are not UTF-8 become U+FFFD first.
std::filesystem::path path_from_utf8(std::string_view text);

// A path in the platform's own text form (its separators, nothing quoted or escaped) as
// UTF-8, for messages: whatever is not valid Unicode in it shows as U+FFFD.
std::string display_path(const std::filesystem::path& path);
// The path as UTF-8 text, or nothing when it is not valid Unicode.
std::optional<std::string> unicode_path_text(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view text);

// One character of UTF-8 text, decoded strictly: a well-formed sequence is the code point it
// encodes; anything else is U+FFFD standing for its maximal ill-formed subsequence (a lead
// and the continuation bytes that could still have completed it), the practice the Unicode
// standard recommends. So overlong forms, surrogates and values past U+10FFFF are never read
// as characters, and every byte that is not a continuation starts a character of its own.
struct CodePoint {
  char32_t value;
  std::size_t end;  // the byte after it
  bool valid;
};

namespace detail {
CodePoint decode_multibyte(std::string_view text, std::size_t at);
}

// The character that starts at byte `at` (below the text's size).
inline CodePoint decode_code_point(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, at + 1, true};
  return detail::decode_multibyte(text, at);
}

// Hands each character of the text to `visit` in order, as decode_code_point reads it,
// with the byte it starts at. A `visit` that returns bool stops the walk with false.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint code = decode_code_point(text, at);
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, const CodePoint&, std::size_t>,
                                 bool>) {
      if (!visit(code, at)) return;
    } else {
      visit(code, at);
    }
    at = code.end;
  }
}

// The code point that starts at byte `i`, moving `i` past it, as decode_code_point reads it.
inline char32_t next_code_point(std::string_view text, std::size_t& i) {
  const CodePoint code = decode_code_point(text, i);
  i = code.end;
  return code.value;
}

// The bytes 10xxxxxx, which continue a UTF-8 sequence and start no character.
constexpr bool is_utf8_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The steps over UTF-8 text by whole characters. Back: `at` moved down to the byte that
// starts the character it is part of, no lower than `floor`. Forward: `at` moved up past the
// continuation bytes it stands on, no higher than `end`; from the byte after a lead, that is
// where the next character starts. Neither checks that the sequence is valid.
inline std::size_t utf8_character_start(std::string_view text, std::size_t at,
                                        std::size_t floor = 0) {
  while (at > floor && is_utf8_continuation(text[at])) --at;
  return at;
}
inline std::size_t utf8_skip_continuations(std::string_view text, std::size_t at, std::size_t end) {
  while (at < end && is_utf8_continuation(text[at])) ++at;
  return at;
}

// The first `limit` bytes of the text at most, cut where a character starts.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// Appends the UTF-8 form of a code point (surrogates too, as their three bytes).
void append_utf8(std::string& out, char32_t code);

inline bool is_surrogate(char32_t code) {
  return code >= 0xd800 && code <= 0xdfff;
}

// Hands each code point of UTF-16 text to `visit` in order: a surrogate pair as the one
// code point it encodes, an unpaired surrogate as its own value.
template <class Visit>
void for_each_utf16_code_point(std::wstring_view text, Visit&& visit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = static_cast<char32_t>(text[i]) & 0xffff;
    const char32_t next = i + 1 < text.size() ? static_cast<char32_t>(text[i + 1]) & 0xffff : 0;
    if (unit >= 0xd800 && unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
      visit(0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00));
      ++i;
    } else {
      visit(unit);
    }
  }
}

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD (the
// practice the Unicode standard recommends, and the one the WHATWG decoder follows).
std::string lossy_utf8(std::string_view bytes);

// The text for one console or log line: every control character (C0, DEL and C1) and every
// bidirectional control (embeddings, overrides, isolates, and the marks LRM, RLM and ALM)
// written as an escape (\n, \r, \t, \0, else \u{1b}, \u{202e} ...), and every byte that is
// not part of valid UTF-8 as \xNN. Ordinary text, non-ASCII letters included, stays as it is.
// Texts from a server pass through here so that they can never start a line of their own,
// move the cursor or reorder the rest of the line.
std::string escape_controls(std::string_view text);
// The same for a block of several lines: line feeds, tabs and the carriage return of a CR LF
// pair stay; everything else is escaped as above.
std::string escape_controls_keeping_lines(std::string_view text);

// White space as Unicode defines it (the White_Space property).
bool is_unicode_space(char32_t c);
// The text without Unicode white space at either end.
std::string_view trim_space(std::string_view text);
// True when the text is empty or only white space.
bool is_blank(std::string_view text);

// ASCII letters in lower case; every other byte, UTF-8 included, as it is. Protocol words
// (header names, schemes, hex digits, file extensions) are compared this way, never by the
// locale.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);
// True when the texts differ at most in the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace movarin
