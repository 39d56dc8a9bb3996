// Small text helpers shared by every module: the quoted form of paths in messages, UTF-8
// checks and conversions between paths and UTF-8 text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace movarin {

// The text between double quotation marks, each backslash doubled and every other character
// that a string literal escapes escaped the same way ("C:\\ProgramData" for C:\ProgramData).
std::string quote(std::string_view text);

// A path as UTF-8 text, in the platform's own separator form.
std::string path_text(const std::filesystem::path& path);
std::string quoted_path(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// White space as Unicode defines it (the White_Space property).
bool is_unicode_space(char32_t c);
// The text without Unicode white space at either end.
std::string_view trim_space(std::string_view text);
// True when the text is empty or only white space.
bool is_blank(std::string_view text);

}  // namespace movarin
