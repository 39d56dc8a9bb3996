// Log events: a level, a target under `movarin_agent` and a message, written one line each
// to standard output through the process-wide sink that `install_logging` sets up.
#pragma once

#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movarin::log {

enum class Level { Off, Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view kAgent = "movarin_agent";
inline constexpr std::string_view kRuntime = "movarin_agent::runtime";
inline constexpr std::string_view kDesktop = "movarin_agent::desktop";
// The HTTP transport logs under a target of its own, outside the program's root, so that the
// default filter can keep its chatter at warnings.
inline constexpr std::string_view kHttp = "http_client";

// The environment variable that overrides the default filter.
inline constexpr std::string_view kFilterVariable = "MOVARIN_LOG";

// Comma-separated directives, each a level (for every target) or `target=level`. A target
// directive covers the target itself and its `::` children; the most specific one wins.
// Targets that no directive covers log at info unless a bare level says otherwise.
class Filter {
 public:
  static Filter default_filter();
  static std::optional<Filter> parse(std::string_view text);
  bool enabled(Level level, std::string_view target) const;

 private:
  Level base_ = Level::Info;
  std::vector<std::pair<std::string, Level>> directives_;
};

// What the environment asks of logging: colour unless NO_COLOR is set to a non-empty value,
// and the filter of MOVARIN_LOG when it parses, else the default. The values of the two
// variables are passed in (unset: nullopt), so that logging stands on nothing of the system.
struct LogSettings {
  bool colour = true;
  Filter filter = Filter::default_filter();
  static LogSettings from_variables(const std::optional<std::string>& no_color,
                                    const std::optional<std::string>& filter);
};

// Writes each event as one whole line: UTC timestamp, level, target, message.
class LogSink {
 public:
  LogSink(std::FILE* stream, LogSettings settings);
  ~LogSink();
  bool enabled(Level level, std::string_view target) const;
  void write(Level level, std::string_view target, std::string_view message);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs the process-wide sink on standard output with these settings. Once per process;
// later calls do nothing.
void install_logging(LogSettings settings);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void event(Level level, std::string_view target, fmt::format_string<Args...> format,
           Args&&... args) {
  if (enabled(level, target))
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace movarin::log
