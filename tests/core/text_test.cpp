#include "core/text.h"

#include <gtest/gtest.h>

namespace movarin {
namespace {

TEST(TextTest, QuoteEscapesLikeAStringLiteral) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {R"(C:\ProgramData\Movarin\agent)", R"("C:\\ProgramData\\Movarin\\agent")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"tab\tline\nret\r", R"("tab\tline\nret\r")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"Gerät 日本", "\"Gerät 日本\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(quote(text), expected) << text;
}

TEST(TextTest, Utf8Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"ascii", true},
      {"Gerät-ü 日本 😀", true},
      {"\xff", false},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"a\x80", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << quote(text);
}

TEST(TextTest, LossyUtf8ReplacesEachMaximalIllFormedSubsequence) {
  const std::string r = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"Gerät 日本 😀", "Gerät 日本 😀"},
      // The example of the Unicode standard (Table 3-8).
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      // Overlong forms: the lead cannot begin them, so every byte stands alone.
      {"\xc0\xaf", r + r},
      {"\xc1\xbf", r + r},
      {"\xe0\x80\xaf", r + r + r},
      {"\xf0\x80\x80\xaf", r + r + r + r},
      // Surrogates and values past U+10FFFF.
      {"\xed\xa0\x80", r + r + r},
      {"\xed\xbf\xbf\x41", r + r + r + "A"},
      {"\xf4\x90\x80\x80", r + r + r + r},
      // Truncated sequences are one replacement each, whatever breaks them off.
      {"\xc3", r},
      {"\xe2\x82", r},
      {"\xf0\x9f\x98", r},
      {"\xf0\x9f\x98x", r + "x"},
      {"\xe2\x82\xe2\x82\xac", r + "€"},
      // Bytes that never appear in UTF-8, and stray continuation bytes.
      {"\xf5\xf8\xfc\xfe\xff", r + r + r + r + r},
      {"\xf8\x88\x80\x80\x80", r + r + r + r + r},
      {"\x80\xbf", r + r},
      {"", ""},
  };
  for (const auto& [bytes, expected] : cases)
    EXPECT_EQ(lossy_utf8(bytes), expected) << quote(bytes);
}

TEST(TextTest, DisplayPathIsThePlatformsOwnTextForm) {
#ifdef _WIN32
  const std::filesystem::path path = LR"(C:\Users\Jo Doe\Gerät\MovarinSetup-2.0.exe)";
  EXPECT_EQ(display_path(path), R"(C:\Users\Jo Doe\Gerät\MovarinSetup-2.0.exe)");
  const std::filesystem::path unpaired = std::wstring(L"C:\\a\xd800.png");
  EXPECT_EQ(display_path(unpaired), "C:\\a\xef\xbf\xbd.png");
#else
  const std::filesystem::path path = "/tmp/Jo Doe/Gerät/MovarinSetup-2.0.exe";
  EXPECT_EQ(display_path(path), "/tmp/Jo Doe/Gerät/MovarinSetup-2.0.exe");
  const std::filesystem::path unpaired = std::string("/tmp/a\xff.png");
  EXPECT_EQ(display_path(unpaired), "/tmp/a\xef\xbf\xbd.png");
#endif
  EXPECT_EQ(quoted_path(unpaired.filename()), "\"a\xef\xbf\xbd.png\"");
  EXPECT_EQ(unicode_path_text(unpaired.filename()), std::nullopt);
  EXPECT_EQ(unicode_path_text(path.filename()), "MovarinSetup-2.0.exe");
  EXPECT_EQ(unicode_path_text(path_from_utf8("日本 😀.png")), "日本 😀.png");
}

TEST(TextTest, PathsRoundTripThroughUtf8) {
  const std::string text = "Gerät/日本";
  EXPECT_EQ(path_text(path_from_utf8(text)), text);
}

// Neither direction throws on text that has no faithful form on the other side.
TEST(TextTest, PathConversionsNeverThrow) {
#ifdef _WIN32
  const std::filesystem::path unpaired = std::wstring(
      L"C:\\Temp\\a\xd800"
      L"b\\c\xdc00.exe");
  EXPECT_EQ(path_text(unpaired),
            "C:\\Temp\\a\xef\xbf\xbd"
            "b\\c\xef\xbf\xbd.exe");
  EXPECT_EQ(path_from_utf8("a\xff"
                           "b")
                .native(),
            L"a\xfffd"
            L"b");
#else
  const std::filesystem::path bytes = std::string(
      "/tmp/a\xff"
      "b");
  EXPECT_EQ(path_text(bytes),
            "/tmp/a\xff"
            "b");  // the bytes themselves: the file stays reachable
  EXPECT_EQ(path_from_utf8("a\xff"
                           "b")
                .native(),
            "a\xff"
            "b");
#endif
}

TEST(TextTest, ControlCharactersAreEscapedForConsoleLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"C:\\ProgramData\\Movarin \"quoted\"", "C:\\ProgramData\\Movarin \"quoted\""},
      {"Gerät 日本 😀", "Gerät 日本 😀"},
      {"https://x/a\r\nERROR forged", "https://x/a\\r\\nERROR forged"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0!", 5), "nul\\0!"},
      {"\x1b[31mred\x07\x7f", "\\u{1b}[31mred\\u{7}\\u{7f}"},
      {"c1 \xc2\x85 \xc2\x9b \xc2\xa0", "c1 \\u{85} \\u{9b} \xc2\xa0"},
      {"bad \xff\xc3 \xed\xa0\x80!", "bad \\xff\\xc3 \\xed\\xa0\\x80!"},
      {"cut \xe6\x97", "cut \\xe6\\x97"},
      {"", ""},
      // Bidirectional controls would reorder the rest of the line; the letters of a
      // right-to-left script and their neighbours of U+202x and U+206x stay.
      {"Front Desk\u202egpj.exe", "Front Desk\\u{202e}gpj.exe"},
      {"\u202a\u202b\u202c\u202d", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
      {"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"a\u200eb\u200fc\u061cd", "a\\u{200e}b\\u{200f}c\\u{61c}d"},
      {"\u202f\u2065\u200d\u061b", "\u202f\u2065\u200d\u061b"},
      {"מדפסת طابعة", "מדפסת طابعة"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(escape_controls(text), expected) << text;
}

TEST(TextTest, BlocksKeepTheirLineBreaksOnly) {
  EXPECT_EQ(escape_controls_keeping_lines("# Fix\n\n\tstep 1\r\nstep 2\rover\x1b[2K\xc2\x85"),
            "# Fix\n\n\tstep 1\r\nstep 2\\rover\\u{1b}[2K\\u{85}");
  EXPECT_EQ(escape_controls_keeping_lines("\u2067step\u2069\n\u202estep"),
            "\\u{2067}step\\u{2069}\n\\u{202e}step");
}

// Every reader of UTF-8 walks the text the same way: a well-formed sequence is its code
// point, and each maximal ill-formed subsequence is one U+FFFD that never takes a byte
// which could start a character.
TEST(TextTest, CodePointsAreReadStrictly) {
  constexpr char32_t r = 0xfffd;
  const struct {
    std::string_view bytes;
    std::u32string code_points;
  } cases[] = {
      {"", U""},
      {"a\u00e9\u65e5\U0001f600", U"a\u00e9\u65e5\U0001f600"},
      {"\xc0\xa0", {r, r}},                 // overlong space
      {"\xe0\x80\xa0", {r, r, r}},          // overlong space in three bytes
      {"\xed\xa0\x80", {r, r, r}},          // U+D800
      {"\xed\x9f\xbf", U"\ud7ff"},          // the last code point before the surrogates
      {"\xf4\x90\x80\x80", {r, r, r, r}},   // past U+10FFFF
      {"\xf4\x8f\xbf\xbf", U"\U0010ffff"},  // the last code point
      {"\xe2\x80", {r}},                    // cut short: one replacement
      {"\xe2\x80 ", {r, U' '}},
      {"\xf0\x9f\x98\xe2\x80\xa8", {r, 0x2028}},
      {"\x80\xbf", {r, r}},  // stray continuations
      {"\xf5\xff", {r, r}},
  };
  for (const auto& c : cases) {
    std::u32string walked;
    bool valid = true;
    std::string expected_lossy;
    for_each_code_point(c.bytes, [&](const CodePoint& code, std::size_t at) {
      walked.push_back(code.value);
      valid = valid && code.valid;
      EXPECT_EQ(code.valid, code.value != r) << quote(c.bytes) << " at " << at;
      append_utf8(expected_lossy, code.value);
    });
    EXPECT_EQ(walked, c.code_points) << quote(c.bytes);
    std::u32string stepped;
    for (std::size_t i = 0; i < c.bytes.size();) stepped.push_back(next_code_point(c.bytes, i));
    EXPECT_EQ(stepped, c.code_points) << quote(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), valid) << quote(c.bytes);
    EXPECT_EQ(lossy_utf8(c.bytes), expected_lossy) << quote(c.bytes);
  }
}

TEST(TextTest, AsciiCaseOnly) {
  EXPECT_EQ(ascii_lower("Content-TYPE \u00c9\u00e9 \xc3"), "content-type \u00c9\u00e9 \xc3");
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"HTTPS", "https", true},
      {"", "", true},
      {"http", "https", false},
      {"\u00c9", "\u00e9", false},  // only ASCII letters fold
      {"[", "{", false},            // 0x5b and 0x7b differ by the case bit, yet are no letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

// White space by Unicode's definition at either end, in one or more bytes; a byte that starts
// no valid sequence is a character of its own and never white space, and never takes the
// byte after it along.
TEST(TextTest, TrimSpaceTakesWhiteSpaceOffBothEndsOnly) {
  const struct {
    std::string_view text, trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\u00a0\u2003word\u3000\u0085", "word"},
      {"\u2028a\u2029", "a"},
      {"x\u00e9", "x\u00e9"},
      {"\xc2 ", "\xc2"},
      {" \xe2\x80", "\xe2\x80"},
      {"\x80 a \xa0", "\x80 a \xa0"},
      {"a\xe2\x80\x83\x80", "a\xe2\x80\x83\x80"},
      {"\xf0\x9f\x98\x80 ", "\xf0\x9f\x98\x80"},
      // An overlong space, and a surrogate between spaces, are no white space.
      {"\xc0\xa0x\xc0\xa0", "\xc0\xa0x\xc0\xa0"},
      {" \xed\xa0\x80 ", "\xed\xa0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_space(c.text), c.trimmed) << quote(c.text);
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << quote(c.text);
  }
  // A line of any length is trimmed by looking at its ends.
  const std::string line = " " + std::string(1u << 20, 'w') + " ";
  EXPECT_EQ(trim_space(line).size(), line.size() - 2);
}

}  // namespace
}  // namespace movarin
