// spdlog's compiled part, built once here instead of in every unit that logs (the library is
// used with SPDLOG_COMPILED_LIB). Holds what the log sink of logging.cpp needs: the logger,
// the registry, the pattern formatter and the ANSI colour sink on the console mutex.
//
// The level names are compiled into the library, so they are replaced here.
#define SPDLOG_LEVEL_NAMES {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "CRITICAL", "OFF"}

// The log sink builds its own logger; without the library's default one, the registry makes
// no console sink at start-up (and needs no Windows console sink compiled in).
#define SPDLOG_DISABLE_DEFAULT_LOGGER

#ifndef SPDLOG_COMPILED_LIB
#error "spdlog is used as a compiled library: SPDLOG_COMPILED_LIB must be defined"
#endif

#include <mutex>
#include <spdlog/common-inl.h>
#include <spdlog/details/backtracer-inl.h>
#include <spdlog/details/log_msg-inl.h>
#include <spdlog/details/log_msg_buffer-inl.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/details/os-inl.h>
#include <spdlog/details/periodic_worker-inl.h>
#include <spdlog/details/registry-inl.h>
#include <spdlog/logger-inl.h>
#include <spdlog/pattern_formatter-inl.h>
#include <spdlog/sinks/ansicolor_sink-inl.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/sink-inl.h>
#include <spdlog/spdlog-inl.h>

template class SPDLOG_API spdlog::sinks::base_sink<std::mutex>;
template class SPDLOG_API spdlog::sinks::base_sink<spdlog::details::null_mutex>;
template class SPDLOG_API spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
template class SPDLOG_API spdlog::sinks::ansicolor_stdout_sink<spdlog::details::console_mutex>;
template class SPDLOG_API spdlog::sinks::ansicolor_stderr_sink<spdlog::details::console_mutex>;
