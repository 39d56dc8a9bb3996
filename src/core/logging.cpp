// The log sink (spdlog, UTC timestamps, optional ANSI colour) and the target filter.
//
// Only this file includes spdlog; its compiled part, with our level names, is built once in
// spdlog_library.cpp.

#include "core/logging.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include "core/text.h"

namespace movarin::log {
namespace {

std::optional<Level> parse_level(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
  });
}

bool covers(std::string_view directive, std::string_view target) {
  return target == directive ||
         (target.starts_with(directive) && target.substr(directive.size()).starts_with("::"));
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Off:
      break;
  }
  return spdlog::level::off;
}

std::atomic<LogSink*> g_sink{nullptr};

}  // namespace

Filter Filter::default_filter() {
  Filter filter;
  filter.directives_.emplace_back(std::string(kHttp), Level::Warn);
  return filter;
}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view directive = text.substr(0, comma);
    if (!directive.empty()) {
      const std::size_t equals = directive.find('=');
      if (equals == std::string_view::npos) {
        auto level = parse_level(directive);
        if (!level) return std::nullopt;
        filter.base_ = *level;
      } else {
        std::string_view target = directive.substr(0, equals);
        auto level = parse_level(directive.substr(equals + 1));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.directives_.emplace_back(std::string(target), *level);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  Level limit = base_;
  std::size_t best = 0;
  for (const auto& [name, directive_level] : directives_) {
    if (covers(name, target) && name.size() >= best) {
      best = name.size();
      limit = directive_level;
    }
  }
  return level != Level::Off && limit != Level::Off && level <= limit;
}

LogSettings LogSettings::from_variables(const std::optional<std::string>& no_color,
                                        const std::optional<std::string>& filter) {
  LogSettings settings;
  settings.colour = !(no_color && !no_color->empty());
  if (filter) {
    if (auto parsed = Filter::parse(*filter)) settings.filter = std::move(*parsed);
  }
  return settings;
}

struct LogSink::Impl {
  LogSettings settings;
  std::shared_ptr<spdlog::logger> logger;
};

LogSink::LogSink(std::FILE* stream, LogSettings settings) : impl_(std::make_unique<Impl>()) {
  auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
      stream, settings.colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  impl_->logger = std::make_shared<spdlog::logger>("movarin", std::move(sink));
  impl_->logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc, "\n"));
  impl_->logger->set_level(spdlog::level::trace);
  // Console result lines share standard output with log lines; flushing every line keeps
  // them in the order in which they were written.
  impl_->logger->flush_on(spdlog::level::trace);
  impl_->settings = std::move(settings);
}

LogSink::~LogSink() = default;

bool LogSink::enabled(Level level, std::string_view target) const {
  return impl_->settings.filter.enabled(level, target);
}

void LogSink::write(Level level, std::string_view target, std::string_view message) {
  // Messages carry texts from the server (command ids, operator messages, error bodies): a
  // line break or an escape sequence in them must not forge a line or recolour the console.
  const std::string line = escape_controls(message);
  if (impl_->settings.colour) {
    impl_->logger->log(to_spdlog(level), "\x1b[2m{}:\x1b[0m {}", target, line);
  } else {
    impl_->logger->log(to_spdlog(level), "{}: {}", target, line);
  }
}

void install_logging(LogSettings settings) {
  if (g_sink.load() != nullptr) return;
  // Installed once and kept for the life of the process, like every global sink.
  auto* sink = new LogSink(stdout, std::move(settings));
  LogSink* expected = nullptr;
  if (!g_sink.compare_exchange_strong(expected, sink)) delete sink;
}

bool enabled(Level level, std::string_view target) {
  LogSink* sink = g_sink.load(std::memory_order_acquire);
  return sink != nullptr && sink->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (LogSink* sink = g_sink.load(std::memory_order_acquire)) sink->write(level, target, message);
}

}  // namespace movarin::log
