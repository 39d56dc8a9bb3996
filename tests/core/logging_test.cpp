/*
 * Checks the two parts of logging: the Filter that decides which level and target pass, and the
 * LogSink that writes one console line per record. Filter::default_filter passes Info and above,
 * except for kHttp, where only Warn and above pass. Filter::parse reads comma-separated directives
 * and returns an empty optional on text it refuses. The sink tests write one Warn record to a
 * temporary file and match the bytes that come back.
 */
#include "core/logging.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <regex>

namespace movarin::log {
namespace {

TEST(LogFilterTest, DefaultPassesInfoAndOnlyWarningsFromTheHttpClient) {
  const Filter filter = Filter::default_filter();
  // Under the default filter, Debug and lower are held back.
  EXPECT_TRUE(filter.enabled(Level::Info, kAgent));
  EXPECT_TRUE(filter.enabled(Level::Warn, kRuntime));
  EXPECT_FALSE(filter.enabled(Level::Debug, kAgent));
  EXPECT_TRUE(filter.enabled(Level::Warn, kHttp));
  EXPECT_FALSE(filter.enabled(Level::Info, kHttp));
}

// A bare level sets the default for every target. "name=level" covers that target and any
// "name::..." below it, but not a longer name that merely starts with it, such as movarin_agentx.
// The deepest matching directive wins, so runtime=trace overrides movarin_agent=off. Level names
// ignore case, and a trailing comma is accepted.
TEST(LogFilterTest, DirectivesCoverATargetAndItsChildren) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  };
  const Case cases[] = {
      {"debug", Level::Debug, "movarin_agent", true},
      {"debug", Level::Trace, "movarin_agent", false},
      {"warn", Level::Info, "movarin_agent::runtime", false},
      {"movarin_agent=debug", Level::Debug, "movarin_agent::runtime", true},
      {"movarin_agent=debug", Level::Debug, "movarin_agentx", false},
      {"movarin_agent=debug", Level::Info, "other", true},
      {"movarin_agent=off,movarin_agent::runtime=trace", Level::Trace, "movarin_agent::runtime",
       true},
      {"movarin_agent=off,movarin_agent::runtime=trace", Level::Error, "movarin_agent", false},
      {"off,http_client=debug", Level::Debug, "http_client", true},
      {"off,http_client=debug", Level::Error, "movarin_agent", false},
      {"INFO,", Level::Info, "movarin_agent", true},
  };
  for (const Case& c : cases) {
    auto filter = Filter::parse(c.filter);
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
  }
}

TEST(LogFilterTest, UnparsableValuesAreRefused) {
  // The refused cases are an unknown level, an empty level, an empty target, a space inside a
  // target and an unknown level after '='.
  for (const char* text : {"loud", "movarin_agent=", "=info", "a b=info", "x=verbose"}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
  }
}

std::string written_line(bool colour, std::string_view message = "heartbeat failed: boom") {
  // The record goes to a temporary file rather than the console, so the exact bytes can be read
  // back.
  std::FILE* stream = std::tmpfile();
  {
    // The sink lives only in this block and is gone before the stream is rewound and read.
    LogSink sink(stream, LogSettings{colour, Filter::default_filter()});
    sink.write(Level::Warn, kRuntime, message);
  }
  std::rewind(stream);
  // One byte is kept back, so at most 511 bytes are read; a longer line would come back cut short.
  char buffer[512] = {};
  const std::size_t size = std::fread(buffer, 1, sizeof buffer - 1, stream);
  std::fclose(stream);
  return std::string(buffer, size);
}

TEST(LogSinkTest, LineHoldsUtcTimestampLevelTargetAndMessage) {
  const std::string line = written_line(false);
  // Each line is a UTC timestamp with six fractional digits and a 'Z', then two spaces, the level,
  // the target followed by a colon, and the message.
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex(
          R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN movarin_agent::runtime: heartbeat failed: boom\n)")))
      << line;
}

// A server's text (an operator message, a command id) can neither start a line of its own nor
// send the console an escape sequence.
TEST(LogSinkTest, ControlCharactersInTheMessageAreEscaped) {
  const std::string line = written_line(
      false,
      "DISPLAY_MESSAGE command: hi\r\n2026-01-01T00:00:00.000000Z ERROR forged\x1b[2J Gerät");
  const std::string tail =
      " WARN movarin_agent::runtime: DISPLAY_MESSAGE command: "
      "hi\\r\\n2026-01-01T00:00:00.000000Z ERROR forged\\u{1b}[2J Gerät\n";
  // Checked first so that substr cannot start before the beginning of the line.
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  // The escaped CR LF leaves only the sink's own newline, at the very end, so the forged timestamp
  // stays inside the one line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(LogSinkTest, ColourIsOnUnlessTurnedOff) {
  // With colour on, the line carries an ANSI escape; with it off, there is no ESC byte anywhere.
  EXPECT_NE(written_line(true).find("\x1b["), std::string::npos);
  EXPECT_EQ(written_line(false).find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace movarin::log
